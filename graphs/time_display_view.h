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

// The ring's write position (samples), set by PowT.
extern std::atomic<int> time_display_write_pos;
// 1 while PowT works on the ring and the picture between two waits.
extern std::atomic<int> time_display_drawing;

// Base row, top row, frequency zero row and grid step from the screen
// height H (PowT sets them at its start).
void time_display_geometry(int H);
// PowT's start: the ring (timf2 as sample pairs) cleared, geometry,
// settings, the FFT tables and the column cache, the base line drawn.
// False when the run has no timf2 or first FFT. Released at its end.
bool time_display_start_up();
void time_display_release();
// One first-FFT transform back into the ring's samples (PowT).
void time_display_back_fft();
// The trigger of the trigger mode in the samples since the last search;
// the display starts there.
void find_trigger();

// Body of the thread PowT (the amplitude/frequency-versus-time display).
void time_display_loop();
