// Spur-table and AFC values that the receive allocation starts, and the
// spur shape table.
#pragma once

#include <atomic>

extern std::atomic<int> no_of_spurs;
extern int spur_transform_no;
extern int spur_fit_length;  // L, transforms, at least 4
extern int spur_search_count;
// Fit constants from L and m = L / 2 (real).
extern int spur_fit_last;            // L - 1
extern int spur_smooth_len;          // min(10, L / 3)
extern float spur_change_limit;      // finest_new_fraction * pi / L
extern float spur_threshold_factor;  // 1 / sqrt(m)
extern float spur_weight_old;        // m / (m + 1)
extern float spur_weight_new;        // 1 / (m + 1)
extern float spur_fit_sumsq;         // sum of (i - (L - 1) / 2)^2, i < L

// 256 rows of 8 floats: the unit-energy real shape of a carrier at
// 3 + s/256 bins seen through the finest FFT's window; clears
// spur_search_avg.
void make_spur_shape_table();

extern int afc_delay;
extern int afc_min_filled;

// ---- spur cancellation ----------------------------------------------------
// Automatic spur candidates not yet tried; the wide graph's spur inhibit.
extern std::atomic<int> spur_candidates_left;
extern std::atomic<int> wg_spur_inhibit;
// Inserts one spur (the mouse's or the next candidate).
void add_spur();

// ---- AFC ---------------------------------------------------------------------
// Advances the AFC transform numbers by one.
void update_afc();
// The AFC graph's track display is on.
extern std::atomic<int> afc_track_display;

// The AFC's state as the graphs mark it: 14 searching or fixed, 10 signal
// found, 9 tracking.
extern std::atomic<int> afc_status_colour;
