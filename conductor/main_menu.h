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

#include "frame/run_cells.h"

#include "frame/mode_params.h"
#include "frame/mouse.h"
#include "frame/threads.h"

// Thread body of the main-menu thread: shows the main menu and runs the
// modes; returns only once kill_flag is set.
void main_menu();

// ---- services of other units ----------------------------------------------
// The menu calls the recordings, the converter, the port test, the
// sound-card set-up and the network of io/ directly.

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
