// Redraw requests to the screen thread, and the graph-side state and
// memory blocks that a receive run starts and ends.
#pragma once

#include <atomic>

#include "frame/memory.h"

constexpr int screen_request_count = 31;
extern std::atomic<int> screen_request[screen_request_count];
extern std::atomic<int> screen_done[screen_request_count];
void clear_screen_requests();

extern std::atomic<int> eg_shown;          // moon window laid out
extern std::atomic<int> moon_window_full;  // moon window in its full form
extern std::atomic<int> level_average_count;

// Blocks of the graph windows and of the blanker and AFC; each null while
// it does not exist, with the table of its arrays for the guard check.
struct run_memory_block {
  const char* name;
  void* handle;
  memalloc_entry* table;
};
extern run_memory_block fft3_block, baseband_block, hires_block, blanker_block, afc_block;
extern void* waterfall_memory;
