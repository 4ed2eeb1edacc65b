// The time display's view position; PowT sets both when its display is
// built.
#include "graphs/time_display_view.h"

std::atomic<int> time_display_start{-1};
std::atomic<int> time_display_ring_size{0};
