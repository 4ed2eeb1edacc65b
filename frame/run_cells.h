// The cells of the current run that the main menu, the command thread and
// the threads of every subsystem share: run flags, processor loads, the
// switches the command keys set and the time of the window's last paint.
// The conductor writes most of them; they live in the base so that a
// subsystem reads them without reaching up to the conductor.
#pragma once

#include <atomic>

#include "frame/threads.h"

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

// Advanced by the keys Z, A and T; every producer of running peaks, sums
// or averages restarts them when it sees a new value.
extern std::atomic<int> statistics_reset_count;

// Switches that only Cmds writes and the threads of a run read at their
// own pace. fast_processing (F3): a recording is processed as fast as the
// threads allow, without sound; it is cleared at every receive start by
// the receive allocation.
extern std::atomic<int> fast_processing;
// F11: the playback thread makes its synthetic test signal instead of
// reading the recording.
extern std::atomic<int> synthetic_input;
// hires_seconds when T switched the delay screen on.
extern std::atomic<double> delay_screen_start;

// hires_seconds of the window's last paint message; the screen thread
// redraws everything when it changes.
extern std::atomic<double> last_paint_time;
