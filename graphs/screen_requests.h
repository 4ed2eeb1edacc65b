// Redraw requests to the screen thread, and the graph-side state and
// memory blocks that a receive run starts and ends.
#pragma once

#include <atomic>

#include "frame/memory.h"

// The redraw items: the index into screen_request and screen_done, named
// for what the screen thread redraws when the item is pending.
enum screen_item : int {
  redraw_wide_waterfall_restart = 0,      // restart of the wide waterfall (no drawing)
  redraw_baseband_waterfall_restart = 1,  // restart of the baseband waterfall (no drawing)
  redraw_wide_spectrum = 2,
  redraw_hires_spectrum = 3,  // high-resolution spectrum
  redraw_baseband_spectrum = 4,
  redraw_whole_wide_waterfall = 5,      // the whole wide waterfall from its memory
  redraw_whole_baseband_waterfall = 6,  // the whole baseband waterfall
  redraw_coherent_scope = 7,            // one coherent-oscilloscope update per request
  redraw_wide_graph_info = 8,           // wide-graph info row
  redraw_afc_curve = 9,
  redraw_afc_track = 10,
  redraw_timf2_display = 11,       // timf2 oscilloscope
  redraw_blanker_levels = 12,      // blanker level bars
  redraw_hires_scale = 13,         // high-resolution frequency scale
  redraw_hires_db_scale = 14,      // high-resolution dB scale
  redraw_baseband_scale = 15,      // baseband frequency scale
  redraw_wide_scale = 16,          // wide-graph frequency scale
  redraw_baseband_info = 17,       // baseband info row
  redraw_pol_ellipse = 18,         // polarization ellipse
  redraw_signal_frequency = 19,    // frequency of the selected signal
  redraw_hardware_frequency = 20,  // frequency-control window
  redraw_iq_density_map = 21,
  redraw_hires_marker = 22,  // high-resolution frequency marker
  redraw_meter_scale = 23,   // S-meter graph scale
  redraw_meter_trace = 24,   // S-meter history trace
  redraw_colour_strip = 25,  // colour strip of the coherent graph
  redraw_moon_position = 26,
  redraw_tx_info = 27,      // TX window fields
  redraw_wheel_step = 28,   // mouse-wheel step of the baseband graph
  redraw_sellim_bars = 29,  // selective-limiter S/N bars
  redraw_radar_image = 30,
};
constexpr int screen_request_count = 31;
static_assert(redraw_radar_image + 1 == screen_request_count);
extern std::atomic<int> screen_request[screen_request_count];
extern std::atomic<int> screen_done[screen_request_count];
void clear_screen_requests();

extern std::atomic<int> eg_shown;          // moon window laid out
extern std::atomic<int> moon_window_full;  // moon window in its full form
extern std::atomic<int> level_average_count;

// Blocks of the graph windows and of the blanker and AFC; each null while
// it does not exist, with the table of its arrays for the guard check.
struct run_memory_block {
  const char* name;
  void* handle;
  memalloc_entry* table;
};
extern run_memory_block fft3_block, baseband_block, hires_block, blanker_block, afc_block;
// The radar graph's block, made anew at each of its layouts.
extern run_memory_block radar_block;
extern void* waterfall_memory;
