// The time display's view position; PowT sets both when its display is
// built.
#include "graphs/time_display_view.h"

#include "frame/threads.h"

std::atomic<int> time_display_start{-1};
std::atomic<int> time_display_ring_size{0};

// STAND-IN: the time display's sampling and triggers; follows the thread protocol only
void time_display_loop() { idle_thread_protocol(THREAD_POWT); }
