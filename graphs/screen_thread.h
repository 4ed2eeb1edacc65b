// The screen thread Scre: the only thread that draws periodic content
// while a mode runs. Each wake it copies the changed rows to the window,
// serves the redraw requests in a fixed order of priority, draws the
// status lines on its own timers and watches its backlog.
#pragma once

#include <atomic>

// Body of the thread Scre.
void refresh_screen_loop();

// The routine that redraws each item (graphs/screen_requests.h); the
// passes call them through this table, in their fixed order.
extern void (*screen_item_routine[])();

// The serving order of the items of group B: the first list before the
// timed status lines, the second after them.
extern const int screen_group_b_first[17];
extern const int screen_group_b_last[9];

// The screen thread's own state.
struct screen_loop_state {
  int stats_reset_seen;
  int load_seen;
  int overload_count;
  double level_timer;   // output level, every 0.05 s
  double status_timer;  // A/D margin or amplitude margins
  double delay_timer;   // delay times
  double backlog_timer;
  double paint_handled;  // last_paint_time last handled
  double delay_start_seen;
  double fg_freq_shown;
};
extern screen_loop_state scre;

// The start of the loop: copies, time-stamp limits, timers, the waterfall
// memory marked empty.
void start_screen_loop();
// One pass: group A, and group B when group A had nothing to draw. True
// when group A drew (a waterfall line or a spectrum).
bool screen_pass();
// The sum over the items of requests not yet served.
int screen_backlog();
// The backlog check of every 0.5 s: "SCREEN OVERLOAD %d" on wide-graph
// message line 2 while the backlog exceeds 200; the count restarts once
// the backlog is found 0.
void check_screen_backlog();

// The check a long redraw makes every few rows: a stop ends it; a pause
// parks it (status 4, timed waits re-reading the command and kill flag),
// and it ends when layouts changed meanwhile (its rows and positions
// belong to the old layout); otherwise it yields. True when it must end.
bool screen_redraw_must_end(const std::atomic<int>& layouts);

// The processor-load line on the last text row, from process_cpu_load and
// thread_cpu_load; colour 15 the first time after a statistics restart.
void draw_cpu_load_line();
// "A/D margin %5.2f dB" of TX TEST and RADAR; a margin below 0.1 dB that
// is the lowest so far is stamped down the wide graph as well.
void show_ad_margin();
void stamp_text_column(const char* text);
// The lowest margin stamped so far; 3e38 at the start of those modes.
extern std::atomic<float> ad_margin_stamp_level;
