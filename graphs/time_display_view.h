// Where the time display of TX TEST's second phase shows its samples from:
// the display start in the sample ring and the ring's size, both set by
// the PowT thread (the start at every trigger). The command keys Left and
// Right move the start.
#pragma once

#include <atomic>

// Sample index of the display's first column; -1 until the first trigger.
extern std::atomic<int> time_display_start;
// Samples in the ring, a power of two; 0 while PowT has no ring.
extern std::atomic<int> time_display_ring_size;

// Body of the thread PowT (the amplitude/frequency-versus-time display).
void time_display_loop();
