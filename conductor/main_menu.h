// The main menu and run control: the menu thread, the modes' set-up steps,
// the start and stop of a run's worker threads in their fixed order, the
// run monitor and the mode menu. The cells below are the run flags that
// the rest of the system reads.
//
// Owned here but declared elsewhere: mode_index, mode_end_code and
// genparm_file_name (frame/mode_params.h, set-up of the mode files) and
// run_state (frame/mouse.h).
#pragma once

#include <atomic>

#include "frame/mode_params.h"
#include "frame/mouse.h"
#include "frame/threads.h"

// Thread body of the main-menu thread: shows the main menu and runs the
// modes; returns only once kill_flag is set.
void main_menu();

// ---- run flags ----------------------------------------------------------
// Thread number of the run's input thread: 0 RxAD (sound card), 1 Rxrn,
// 2 Rxfn (network), 3 Rxfi (a recording), 4 SR14, 20 Pers.
extern std::atomic<int> input_thread_index;
// Transmission on for this run.
extern std::atomic<int> run_tx_enabled;
// 1 in the CW, SSB and radar modes; 0 in FM and AM (the baseband stage
// then detects FM or AM).
extern std::atomic<int> bfo_mode;
// 1 once the threads of a receive, radar or first-phase TX TEST run are
// started; 0 during every set-up, in the other test modes and the menus.
extern std::atomic<int> monitor_running;
// 1 once the run's threads are started (the network input threads wait
// for it).
extern std::atomic<int> run_started;
// Input blocks since the run monitor started; incremented by the input
// path for every block.
extern std::atomic<int> input_block_count;
// The recording or the sending station supplied the receive frequency
// and direction.
extern std::atomic<int> frequency_from_input;
// Processor loads of the run monitor, percent: the process's share of all
// processors (-1 at run start: unknown), and each worker thread's.
extern std::atomic<float> process_cpu_load;
extern std::atomic<float> thread_cpu_load[thread_count];
// Advanced by the monitor before it posts semaphore 3; the screen thread
// redraws the load line when it changes.
extern std::atomic<int> cpu_load_request;
// Three development counters, cleared at every run start. The first is
// the Morse decoder's trace word; Cmds F5 and F6 step the second and the
// third.
constexpr int development_counter_count = 3;
extern std::atomic<int> development_counters[development_counter_count];

// Playback held by Cmds Shift+F3 (the monitor shows no stall while it is
// set). Kept here until the playback code is in the tree.
extern std::atomic<int> playback_paused;

// ---- services of other units ----------------------------------------------
// The sound-card set-up, the recordings, the converter, the port test and
// the network that the menu calls. Each is set by the unit that provides
// it; while one is null its step is left out (keys 1..4 find no recording,
// see open_input_recording_hook in frame/mode_params.h, and return to the
// menu; a run with network settings sizes and allocates for itself).
extern void (*setup_soundcard_hook)();
extern void (*raw_to_wav_converter_hook)();
extern void (*parport_test_screen_hook)();
// Closes the recording being played after a run; the next set-up of the
// mode reopens it from the start.
extern void (*close_input_recording_hook)();
// The playback start and stop positions back to none.
extern void (*clear_playback_positions_hook)();
// The name of the selected recording for the mode menu ("" none).
extern const char* (*recording_name_hook)();

// ---- test seams ---------------------------------------------------------
// The run control's record of what it did, in order: "launch <name>",
// "stop <name>", "join <name>", "menu main", "menu mode", "No input <n>",
// "load" (a load update), and the first line of each refusal screen
// ("Incorrect soundcard settings" ...). Kept only while run_trace_enabled is set, or
// written line by line to the file named by the environment variable
// TARVIK_RUN_TRACE (read once when the menu thread starts).
extern std::atomic<int> run_trace_enabled;
void run_trace(const char* text);
// Copies the kept record (lines separated by '\n') into out and empties it.
void take_run_trace(char* out, int size);
