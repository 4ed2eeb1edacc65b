// The S-meter graph: the history of the selected signal's level, a mean
// and a peak trace per receive channel against a scale in S-units, dB or
// dBm, or a single level bar in a narrow window; its file "mg", layout,
// mouse areas, the scale (item 23) and the trace (item 24).
#pragma once

#include <cstdint>

// The record "mg": 8 int keys, then 4 floats, in file order.
struct meter_graph_record {
  int32_t ytop;
  int32_t ybottom;
  int32_t xleft;
  int32_t xright;
  int32_t scale_type;  // "Scale type": 0 S-units, 1 dB, 2 dBm
  int32_t avgnum;      // "Avgnum": baseband samples per level point
  int32_t tracks;      // "Tracks": bit 0 hides the mean, bit 1 the peak
  int32_t check;       // "Check"
  float ygain;         // pixels per bel
  float yzero;         // pixel offset of the scale
  float cal_dbm;       // "Cal dBm"
  float cal_s_units;   // "Cal S-units"
};
extern meter_graph_record mg;
constexpr int32_t mg_check_stamp = 1290024;

// Limits the buttons and typed values keep (the load's limits).
constexpr float mg_ygain_min = 0.01f, mg_ygain_max = 100000.0f;
constexpr float mg_yzero_limit = 1e6f;
constexpr float mg_cal_dbm_limit = 1000.0f, mg_cal_s_units_limit = 100.0f;
constexpr int mg_avgnum_seconds = 3600;

// The mouse areas (meter_graph_buttons, index = area - 1).
constexpr int meter_area_count = 13;

// The defaults of the record (geometry from the screen, the wide graph
// and the font; "Avgnum" from the baseband sampling speed).
void set_mg_defaults();
// 1 when every value lies within the limits a read file must meet.
int mg_record_valid();

// The coherent graph's switch: opens the graph for "Meter graph on" 1,
// closes it otherwise.
void show_or_hide_meter_graph(int meter_on);
void init_meter_graph();
void make_meter_graph(int flag);
void meter_graph_press();
void meter_graph_drag();
void meter_graph_help();
void enter_meter_offset();

void draw_meter_trace();
void draw_meter_scale();

// What the layout derived, for the tests: the rows of the scale's base
// ("floor") and top limit, the trace's first and last column, the label
// step (dB), the level offset (dB) and whether the bar form is used.
struct meter_layout {
  int base_row, top_limit, trace_start, trace_end;
  double label_step, level_offset;
  int bar_form;
};
meter_layout meter_graph_layout();
// The labels of the scale from the bottom up (value in dB and text), at
// most max of them; the count written.
struct meter_label {
  double value;
  int row;
  char text[16];
};
int meter_graph_labels(meter_label* labels, int max);
// The screen row a level of v bels is drawn at.
int meter_row_of(float v);
