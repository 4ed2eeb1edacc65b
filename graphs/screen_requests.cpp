// Redraw requests and the graph-side run state.
#include "graphs/screen_requests.h"

// Keeps the paired counters through which redraws are asked for and settled, next to the records
// of the graph memory, which all start as null.
std::atomic<int> screen_request[screen_request_count];
std::atomic<int> screen_done[screen_request_count];
std::atomic<int> eg_shown;
std::atomic<int> moon_window_full;
std::atomic<int> level_average_count;

run_memory_block fft3_block = {"fft3", nullptr, nullptr};
run_memory_block baseband_block = {"baseband", nullptr, nullptr};
run_memory_block hires_block = {"hires", nullptr, nullptr};
run_memory_block blanker_block = {"blanker", nullptr, nullptr};
run_memory_block afc_block = {"afc", nullptr, nullptr};
run_memory_block radar_block = {"rad", nullptr, nullptr};
void* waterfall_memory = nullptr;

// An item is pending while its two counters differ, so zeroing both leaves nothing to draw.
void clear_screen_requests()
{
  for (int i = 0; i < screen_request_count; i++) {
    screen_request[i].store(0, std::memory_order_relaxed);
    screen_done[i].store(0, std::memory_order_relaxed);
  }
}
