// The wide graph: its message lines, its spectrum sum, and the record and
// layout values that the first and second FFT stages read: the zoom
// mapping of the waterfall and the waterfall memory with its line position.
#pragma once

#include <atomic>
#include <cstdint>

// Lines 0..7 of the wide graph's message area: the text last written.
constexpr int wide_graph_message_lines = 8;
constexpr int wide_graph_message_size = 64;
extern char wide_graph_message_text[wide_graph_message_lines][wide_graph_message_size];
void wide_graph_message(const char* text, int line);
// Rows of fft1_sumsq in the wide spectrum's sum.
extern std::atomic<int> wide_sum_rows;

// The keys of "wg" the FFT stages read.
struct wide_graph_record {
  int32_t xpoints_per_pixel;  // fft1 bins per pixel when zoomed out, else 0
  int32_t pixels_per_xpoint;  // pixels per bin when zoomed in, 0 when zoomed out
  int32_t first_xpoint;
  int32_t xpoints;
  int32_t avg1num;            // 1..5
  int32_t spek_avgnum;        // a multiple of avg1num
  int32_t waterfall_avgnum;   // a multiple of avg1num
};
extern wide_graph_record wg;

// Pixels of one waterfall line, lines in the waterfall memory (-1 when the
// graph has no waterfall area), their product, and the offset of the slot
// for the next line. waterfall_memory (graphs/screen_requests.h) holds the
// int16 lines, -32768 marking an empty point.
extern std::atomic<int> wide_pixels;
extern int waterfall_lines;
extern int waterfall_size;
extern std::atomic<int> waterfall_line_pos;

// The second FFT's mapping onto the waterfall: its first bin, and either
// fft2 bins per pixel or pixels per fft2 bin (the other 0).
extern int fft2_first_bin;
extern int fft2_bins_per_pixel;
extern int fft2_pixels_per_bin;
// The spur search's bin range of the finest FFT.
extern int spur_search_first_bin;
extern int spur_search_last_bin;

// Clamps avg1num to 1..5, makes the other averages multiples of it and
// sets wide_sum_rows.
void limit_wide_averaging();
// wide_spectrum_scale per fft1 bin from the desired filter amplitude.
void wide_graph_scaling();
// wide_spectrum_sum(b), first <= b <= last, from the newest wide_sum_rows
// rows of fft1_sumsq ending at wide_sum_pos, plus 1e-7. Impossible ranges
// stop the run (521233, 521234, 521235).
void sum_fft1_power_rows(int first, int last);

// STAND-IN: one bin per pixel over every fft1 bin, 32 waterfall lines, no drawing.
void make_wide_graph();
// STAND-IN: brings the spectrum sum up to date (while the run is
// monitored); draws nothing.
void draw_wide_spectrum();

// ---- the wide graph's frequency axis ----------------------------------------
// Pixel edges of the spectrum, the frequency at its left edge (Hz) and Hz
// per pixel, as the network frequency markers place themselves.
struct wide_graph_axis {
  int left;
  int right;
  double left_hz;
  double hz_per_pixel;
};
// 1 with the axis filled while the wide graph is drawn, else 0.
int wide_graph_frequency_axis(wide_graph_axis* axis);
