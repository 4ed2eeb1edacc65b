// The pulse blanker's set-up (init_blanker, interference/blanker_afc_setup.h).
#pragma once

// The reference pulse (0 .. 255) of the sub-sample position that the real
// parts u0, u1, u2 of three points around a pulse's centre give, with
// rf RF channels; a flat centre gives the middle entry.
int blanker_position_entry(double u0, double u1, double u2, int rf);
