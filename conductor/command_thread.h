// The command thread Cmds: while a mode runs it takes the keys from the
// key ring and serves the key set of the current run_state.
#pragma once

#include <atomic>

#include "frame/key_codes.h"
#include "frame/run_cells.h"

// Waits for the next key into tvk_inkey. Timed: it also returns, with
// tvk_inkey 0, once Cmds's command byte has left 2 or kill_flag is set.
// True when a key came.
bool wait_command_key();

// Body of the thread Cmds.
void mode_command_loop();
