// The moon window's own-station data: read when the menu thread starts,
// edited with main-menu key M.
#pragma once

#include <atomic>

// 0 no usable data, 1 read, 2 read with automatic start.
extern std::atomic<int> own_info_state;

// Reads the own-station file. No station file is kept yet, so there are
// never usable data.
void read_own_info();
// The own-station and station-database screen; returns at once (also on
// kill_flag) until that screen is built.
void own_info_setup();
