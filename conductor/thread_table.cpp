// The bodies of the worker threads, by thread number, and the hooks the
// base calls into the subsystems. The base launches what is named here.
#include "conductor/thread_table.h"

#include "calibration/calibration_threads.h"
#include "conductor/command_thread.h"
#include "conductor/main_menu.h"
#include "frame/mode_params.h"
#include "frame/mouse.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "graphs/graph_setup.h"
#include "graphs/radar_graph.h"
#include "graphs/screen_requests.h"
#include "graphs/screen_thread.h"
#include "graphs/time_display_view.h"
#include "graphs/txtest_graph.h"
#include "graphs/wide_graph.h"
#include "io/file_playback.h"
#include "io/network_control.h"
#include "io/network_input.h"
#include "io/perseus.h"
#include "io/raw_file.h"
#include "io/recording_lists.h"
#include "io/sdr14.h"
#include "io/soundcard_setup.h"
#include "io/wav_file.h"
#include "io/wave_audio.h"
#include "rxchain/dsp_threads.h"
#include "rxchain/input_path.h"
#include "rxchain/output_threads.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"
#include "tx/tx_setup.h"
#include "tx/tx_threads.h"

// The place in this list is the thread number, and install_thread_table copies by index alone, so
// the order must match the base's numbering. Two entries swapped still compile and start the wrong
// body under each number. A list shorter than thread_count also compiles, leaving null bodies at
// its end, while a longer one is a compile error.
static void (*const thread_bodies[thread_count])() = {
    rx_audio_input_thread,    // RxAD
    net_raw_input_thread,     // Rxrn
    net_fft1_input_thread,    // Rxfn
    file_input_thread,        // Rxfi
    sdr14_input_thread,       // SR14
    rx_output_loop,           // RxDA
    refresh_screen_loop,      // Scre
    tx_input_loop,            // TxAD
    tx_output_loop,           // TxDA
    wide_dsp_loop,            // Wdsp
    narrow_dsp_loop,          // Ndsp
    mode_command_loop,        // Cmds
    txtest_loop,              // TxTe
    time_display_loop,        // PowT
    ad_test_loop,             // ADte
    iq_calibration_loop,      // C_IQ
    pulse_check_loop,         // C_in
    filter_calibration_loop,  // C_fi
    unit_calibration_loop,    // Tune
    control_server_thread,    // Serv
    perseus_input_thread,     // Pers
    radar_loop,               // Radr
    fft2_loop,                // fft2
    timf2_loop,               // Tf2
    rx_output_feed_loop,      // RxDB
};

void install_thread_table()
{
  for (int n = 0; n < thread_count; n++) thread_table[n].body = thread_bodies[n];
}

// Counts a request rather than setting a flag, so two requests made before the count is next read
// remain visible as two. An item outside 0 to screen_request_count - 1 is dropped. The relaxed add
// loses no increment between threads, but it orders no other data for the reader.
static void request_redraw(int item)
{
  if (item >= 0 && item < screen_request_count) screen_request[item].fetch_add(1, std::memory_order_relaxed);
}

static int receive_memory_present() { return receive_block_handle != nullptr; }

// Has to run before anything uses these hooks: call_layer_hook answers a null hook with fatal
// error 9871203 and a zero result.
void install_layer_hooks()
{
  sdr14_stop_close = close_sdr14;
  perseus_stop_close = close_perseus;
  compute_receive_sizes_hook = sizes_for_parameter_screen;
  trial_allocation_hook = trial_allocation;
  open_input_recording_hook = open_input_recording;
  spectrum_direction_hook = set_spectrum_direction;
  step_signal_frequency_hook = step_signal_frequency;
  screen_request_hook = request_redraw;
  // The function is installed, not its present answer, so each call looks at receive_block_handle
  // afresh.
  receive_run_memory_present = receive_memory_present;
  register_window_mouse_routines();
  register_tx_window_mouse_routines();
}
