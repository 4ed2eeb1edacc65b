// The AFC graph window.
#pragma once

#include <cstdint>

// The AFC graph's record "ag", in file order: mode 0 holds the frequency,
// 1 automatic averaging, 2 manual averaging; the averaging length asked
// for, its sine weighting, the drift fit's transforms, the mixer's delay;
// the S/N threshold, the initial search range (of the lock range), the
// lock range (Hz) and the plot's frequency span (Hz).
struct afc_graph_record {
  int32_t ytop, ybottom, xleft, xright;
  int32_t mode;
  int32_t avgnum;
  int32_t window;
  int32_t fit_points;  // "fit points"
  int32_t delay;
  int32_t check;
  float min_sn;        // "min S/N"
  float search_range;  // "search range"
  float lock_range;
  float freq_range;    // "freq range"
};
extern afc_graph_record ag;

void draw_afc_curve();
void draw_afc_track();
void show_afc_info();
