// The moon window's own-station data.
#include "graphs/station_info.h"

#include "frame/threads.h"

std::atomic<int> own_info_state{0};

void read_own_info()
{
  // No station file is kept yet: never usable data.
  own_info_state.store(0, std::memory_order_relaxed);
}

void own_info_setup()
{
  if (kill_flag.load(std::memory_order_relaxed)) return;
}
