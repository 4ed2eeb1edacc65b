// The output resampler: the detector output interpolated to the D/A rate,
// gained, shifted by the BFO, limited or expanded, into the output ring.
#pragma once

#include <atomic>
#include <cstdint>

extern uint8_t* rx_output_ring;
extern int rx_output_size;
extern int rx_output_mask;
extern std::atomic<int> rx_output_write_pos;
extern std::atomic<int> rx_output_read_pos;
// Double precision: a float loses the fraction in a long baseband ring.
extern double output_base;
// The BFO phasor: the output thread works on a copy during a call and
// stores it back when the call ends.
extern std::atomic<double> bfo_phasor_re, bfo_phasor_im;
extern int output_right_sign;
extern int resample_yield_count;
extern int resample_min_ahead;

// Frames until the ring is half full or the baseband runs short, while
// RxDA's command is run.
void resample_to_output();
// The real output of a gained complex value after the BFO phasor (ur, ui),
// shaped by output_shaping; *level gets the level for the output peak.
float shape_output_level(float re, float im, double ur, double ui, float* level);
// The 16-bit pair of the BASEBAND stream, saturated.
int16_t baseband_stream_value(float v);
