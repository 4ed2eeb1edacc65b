// What the start-up installs into the base reaches the subsystems: the
// mouse wheel's redraw request and signal step, the S-meter graph's open
// flag for the mouse, and a .wav recording's spectrum direction.
#include <gtest/gtest.h>

#include "conductor/command_thread.h"
#include "conductor/main_menu.h"
#include "conductor/thread_table.h"
#include "frame/errors.h"
#include "frame/graph_window.h"
#include "frame/mode_params.h"
#include "frame/mouse.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "frame/userint.h"
#include "graphs/graph_setup.h"
#include "graphs/screen_requests.h"
#include "graphs/wide_graph.h"
#include "io/wave_audio.h"
#include "platform/window.h"
#include "rxchain/input_path.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"
#include "tests/scratch_dir.h"

namespace {

// Calls install_layer_hooks first in each test, then drives the base the way a running program
// would: mouse messages, a button press looked up against registered screen objects, and
// apply_wav_layout for a recording. The results are read back from global variables, not from
// return values, so tests save, reset or restore the globals they touch to keep cases apart. The
// wheel tests share a fixture that fakes a receive run; the others set up their state inline.
uint32_t xy(int x, int y) { return uint32_t(uint16_t(int16_t(x))) | (uint32_t(uint16_t(int16_t(y))) << 16); }
void wheel(int delta)
{
  // The turn travels in the high half of the word. Narrowing to 16 bits first turns -120 into
  // 0xFF88, so the word is 0xFF880000 and the low half stays zero.
  mouse_message(os_msg_mousewheel, uint32_t(uint16_t(int16_t(delta))) << 16, xy(5, 5));
}

TEST(InstalledHooks, EveryHookIsSetAtStartUp)
{
  install_layer_hooks();
  // The conditions are evaluated while the array is built, so the install has to come before it.
  // Most rows only ask for a non-null pointer; the signal step and S-meter rows compare with the
  // exact target, so a wrong one fails too.
  struct {
    bool set;
    const char* name;
  } hooks[] = {
      {compute_receive_sizes_hook != nullptr, "compute_receive_sizes_hook"},
      {trial_allocation_hook != nullptr, "trial_allocation_hook"},
      {open_input_recording_hook != nullptr, "open_input_recording_hook"},
      {spectrum_direction_hook != nullptr, "spectrum_direction_hook"},
      {step_signal_frequency_hook == step_signal_frequency, "step_signal_frequency_hook"},
      {screen_request_hook != nullptr, "screen_request_hook"},
      {sdr14_stop_close != nullptr, "sdr14_stop_close"},
      {perseus_stop_close != nullptr, "perseus_stop_close"},
      {window_mouse_table[screen_type_meter_graph].open == &meter_graph_open, "S-meter open flag"},
      {receive_run_memory_present != nullptr, "receive_run_memory_present"},
  };
  for (auto& h : hooks) EXPECT_TRUE(h.set) << h.name;
  // The text kit's question whether a receive run is on follows the
  // receive block.
  void* saved_block = receive_block_handle;
  // Only the address matters, as a non-null handle. The saved handle goes back before this
  // variable leaves scope.
  int block = 0;
  receive_block_handle = &block;
  EXPECT_EQ(receive_run_memory_present(), 1);
  receive_block_handle = nullptr;
  EXPECT_EQ(receive_run_memory_present(), 0);
  receive_block_handle = saved_block;
  install_thread_table();
  for (int n = 0; n < thread_count; n++) EXPECT_NE(thread_table[n].body, nullptr) << thread_table[n].name;
}

// The wheel during a receive run, with the baseband graph's record in the
// graph table as its set-up leaves it.
class InstalledWheel : public ::testing::Test {
 protected:
  void SetUp() override
  {
    install_layer_hooks();
    scratch.enter("installed_wheel");
    // Both copies must be taken before init_baseband_graph below, which fills the record and
    // registers it in the table.
    saved_entry = graph_table[graph_bg];
    saved_bg = bg;
    saved_request = screen_request[28].load();
    error_number.store(0);
    kill_flag.store(0);
    init_baseband_graph();  // no file: an empty record, registered
    // Only the status word is set; the fixture starts no thread.
    thread_status[THREAD_SCRE].store(THRSTAT_RUNNING);
    run_state.store(0);
    mode_index.store(0);
    genparm.enable_afc_spur_decode = 1;
  }
  void TearDown() override
  {
    mouse_message(os_msg_mbuttonup, 0, xy(5, 5));
    thread_status[THREAD_SCRE].store(0);
    graph_table[graph_bg] = saved_entry;
    bg = saved_bg;
    screen_request[28].store(saved_request);
    genparm.enable_afc_spur_decode = 0;
    error_number.store(0);
    scratch.leave();
  }
  scratch_dir scratch;
  graph_table_entry saved_entry;
  baseband_graph_record saved_bg;
  int saved_request = 0;
};

TEST_F(InstalledWheel, MiddleButtonRequestsItem28AndThePlainWheelStepsTheSignal)
{
  mouse_message(os_msg_mbuttondown, 0, xy(5, 5));
  // Two turns of -120 must leave the step at 2 and add exactly two requests, one for each turn.
  wheel(-120);
  wheel(-120);
  EXPECT_EQ(bg.mouse_wheel_step, 2);
  EXPECT_EQ(screen_request[28].load(), saved_request + 2);
  mouse_message(os_msg_mbuttonup, 0, xy(5, 5));
  // Without the middle button the wheel moves the signal, not the step,
  // and asks for no redraw of the step display.
  wheel(-120);
  // The opposite turn could cancel a wrong change of the step, so the unchanged request count is
  // the check that neither turn was taken as one.
  wheel(120);
  EXPECT_EQ(bg.mouse_wheel_step, 2);
  EXPECT_EQ(screen_request[28].load(), saved_request + 2);
  EXPECT_EQ(error_number.load(), 0);
}

TEST(InstalledMouse, TheSMeterGraphCountsForAPressOnlyWhileItIsOpen)
{
  install_layer_hooks();
  clear_screen_objects();
  register_screen_object(screen_type_meter_graph, 200, 250, 0, 50);
  struct {
    // The object stays registered in both cases and the point 210, 10 lies inside its area, so the
    // open flag alone decides between -1 and the graph's type.
    int open, want;
  } cases[] = {{0, -1}, {1, screen_type_meter_graph}};
  for (auto& c : cases) {
    meter_graph_open.store(c.open);
    // Clears what the previous case found before the next press.
    reset_mouse();
    right_button = 0;
    mouse_x = 210;
    mouse_y = 10;
    left_button = 1;
    find_mouse_window();
    EXPECT_EQ(mouse_window_type.load(), c.want) << "open " << c.open;
    left_button = 0;
  }
  meter_graph_open.store(0);
  reset_mouse();
  clear_screen_objects();
}

TEST(InstalledDirection, AWavRecordingsInvertFlagSetsTheSpectrumDirection)
{
  install_layer_hooks();
  const freq_window_record saved_fg = fg;
  const int saved_direction = passband_direction.load();
  const auto saved_ui = ui;
  struct {
    int invert, want;
  } cases[] = {{1, -1}, {0, 1}};
  wav_input = 1;
  file_input_state.store(2);
  for (auto& c : cases) {
    ui.rx_ad_channels = 2;
    wav_iq = 1;
    wav_invert = c.invert;
    // Both directions start at the opposite of the wanted value: with invert 1 they start at 1 and
    // must become -1. A call that changed nothing would fail.
    fg.direction = -c.want;
    passband_direction.store(-c.want);
    apply_wav_layout();
    EXPECT_EQ(fg.direction, c.want) << "invert " << c.invert;
    EXPECT_EQ(passband_direction.load(), c.want) << "invert " << c.invert;
  }
  wav_input = 0;
  wav_iq = 0;
  wav_invert = 0;
  file_input_state.store(0);
  ui = saved_ui;
  fg = saved_fg;
  passband_direction.store(saved_direction);
}

}  // namespace
