// The AFC graph window.
#pragma once

#include <cstdint>

// The AFC graph's record "ag" (the keys in use): mode 0 holds the
// frequency, 1 automatic averaging, 2 manual averaging.
struct afc_graph_record {
  int32_t mode;
};
extern afc_graph_record ag;

void draw_afc_curve();
void draw_afc_track();
void show_afc_info();
