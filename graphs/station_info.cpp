// The moon window's own-station data.
#include "graphs/station_info.h"

#include "frame/threads.h"

std::atomic<int> own_info_state{0};

// STAND-IN: reading the own-station file; never usable data
void read_own_info()
{
  own_info_state.store(0, std::memory_order_relaxed);
}

// STAND-IN: the own-station and station-database screen
void own_info_setup()
{
  if (kill_flag.load(std::memory_order_relaxed)) return;
}
