// The pulse blanker on the weak part of timf2: the clever blanker fits a
// reference pulse and subtracts it, the dumb blanker zeroes points above
// its limit; both keep the noise level their automatic limits follow.
#pragma once

#include <cstdint>

// After each first backward transform (Tf2, or Wdsp on one processor):
// blanks the newest span and publishes timf2_ready_pos.
void sellim_blanker();

// The fit of one pulse at point (the largest weak power of the pulse).
// Two RF channels: -1 when the pulse is not in one polarization, else 1
// with the polarization c1, c2 + i c3 set.
int sellim_polarization(int point);
// The projection c1 ch1 + (c2 + i c3) ch2 of the weak part of the points
// point - pw .. point + pw, the fit's window, into blanker_work.
void sellim_project(int point);
// The residual power ratio (0 .. 0.5) when the pulse was subtracted over
// `width` points; -1 too weak, out of phase or nothing to subtract, -2 a
// flat centre, -5 the residual above half (the points are put back as
// they were).
float sellim_remove_dual(int point, int width);
float sellim_remove_single(int point, int width);
// Flags the points of a pulse with value ('A' 65 rejected, 'B' 66
// removed) and its falling flanks within the span.
void sellim_mark_pulse(int value, int point);
