// The timf2 oscilloscope and the blanker level bars of the
// high-resolution graph, drawn by the screen thread.
#pragma once

#include <atomic>
#include <cstdint>

// ---- blanker level bars --------------------------------------------------------
// The bar scale: a level v lies bar_k x ln(bar_s x v) columns right of
// bar_x0 (graphs/hires_graph.h), about nine decades over the bar; the
// column of level 100 (from bar_x0) carries a mark.
extern double bar_k, bar_s;
extern int bar_x100;
// The drawn columns (from bar_x0) of the two limit lines, -1 after a layout.
extern int bar_dumb_x, bar_clever_x;
// "OVFL %d" is shown while this is not 0; 0 at every receive start.
extern std::atomic<int> blanker_overflow_count;

// The bar column (0 .. w - 1 from bar_x0) of level v; NaN and levels at or
// below the scale's foot give 0.
int bar_column_of_level(double v);
// The column of a limit's line: the column of half the limit (halved as
// an unsigned value, as the blanker compares it).
int limit_line_column(int limit);
// The limit a drag to column offset x from bar_x0 sets.
int limit_of_bar_column(int x);
// The layout's part: the scale, the bars' background and the mark of
// level 100; the bars and lines are drawn whole at the next item 12.
void layout_blanker_bars();

// ---- timf2 display -----------------------------------------------------------------
// Rows 1..16 of the display (index 0 unused): zero line, band top and
// band bottom. With H the screen height and h = H / (8 rf + 2), row e's
// zero line is H - h e.
constexpr int timf2_display_rows = 16;
extern int trace_y[timf2_display_rows + 1];
extern int trace_top[timf2_display_rows + 1];
extern int trace_bottom[timf2_display_rows + 1];
// Per screen column x (0 .. screen width / 2 - 1) the 4 rf + 1 y values
// drawn last, at x (4 rf + 1) + trace (the traces in drawing order: the
// weak values, the strong values, the weak power); an array of the blanker's block
// ((2 rf + 1) x (screen width + 1) int16), null while there is none.
extern int16_t* timf2_display_y;
// Sets the rows and puts every stored y on its row's zero line (the
// blanker set-up, once the array exists).
void layout_timf2_display();
// Colour 0 over the display's area: columns 0 .. screen width / 2 - 1,
// from the top of its highest row to the bottom of row 1.
void clear_timf2_display_area();

void draw_timf2_display();
void draw_blanker_levels();
