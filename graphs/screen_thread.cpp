// The screen thread Scre. Producers count requests in screen_request and
// post semaphore 3; each wake copies the changed rows to the window. The
// moon position item draws the moon window's lines; the items of the
// graphs not built yet are marked served as they are seen.
#include "graphs/screen_thread.h"

#include <cstdint>
#include <cstdio>

#include "frame/run_cells.h"
#include "frame/fonts/fonts.h"
#include "frame/mouse.h"
#include "frame/screen.h"
#include "frame/services.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "frame/mode_params.h"
#include "graphs/moon_position.h"
#include "graphs/screen_requests.h"
#include "graphs/wide_graph.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/status_screens.h"

static uint8_t command_now() { return thread_command_of(THREAD_SCRE); }

// The statistics restart last shown in colour 15.
static int load_line_reset_seen = 0;

void draw_cpu_load_line()
{
  int row = text_grid.last_row;
  int reset = statistics_reset_count.load(std::memory_order_relaxed);
  bool fresh = reset != load_line_reset_seen;
  set_text_color(fresh ? 15 : 7);
  char text[48];
  float p = process_cpu_load.load(std::memory_order_relaxed);
  if (p > 0)
    snprintf(text, sizeof text, "%2.2f%% ", double(p));
  else
    snprintf(text, sizeof text, "Unkn%%");
  show_text_at_cell(0, row, text);
  float highest = 0;
  int column = 30;
  bool delays = show_delays.load(std::memory_order_relaxed) != 0;
  for (int n = 0; n < thread_count; n++) {
    if (thread_command_of(n) == THRCMD_IDLE) continue;
    float load = thread_cpu_load[n].load(std::memory_order_relaxed);
    // A NaN or a negative value (references from an earlier run) shows 0.
    if (!(load > 0)) load = 0;
    if (load > 99.99f) load = 99.99f;
    if (load > highest) highest = load;
    if (!delays) continue;
    if (column + 11 > text_grid.last_column + 1) {
      column = 30;
      row--;
    }
    snprintf(text, sizeof text, "%s:%2.2f  ", thread_table[n].name, double(load));
    show_text_at_cell(column, row, text);
    column += 11;
  }
  if (cpu_count > 1) {
    snprintf(text, sizeof text, "(%2.0f%%)", double(highest));
    show_text_at_cell(7, text_grid.last_row, text);
  }
  set_text_color(7);
  load_line_reset_seen = reset;
}

// Pause: status 4 while the command stays 4. True when the loop goes on.
static bool pause_here()
{
  hold_while_paused(THREAD_SCRE);
  return !kill_requested() && command_now() == THRCMD_RUN;
}

void refresh_screen_loop()
{
  int load_seen = cpu_load_request.load(std::memory_order_relaxed);
  load_line_reset_seen = statistics_reset_count.load(std::memory_order_relaxed);
  double paint_handled = last_paint_time.load(std::memory_order_relaxed);
  set_thread_status(THREAD_SCRE, THRSTAT_RUNNING);
  bool go_on = true;
  // The first pass starts at the command check.
  uint8_t c = command_now();
  if (kill_requested() || (c != THRCMD_RUN && !(c == THRCMD_PAUSE && pause_here()))) go_on = false;
  double delays_shown = 0, margins_shown = 0;
  double delay_start_seen = delay_screen_start.load(std::memory_order_relaxed);
  while (go_on) {
    if (screen_request[redraw_wide_spectrum].load(std::memory_order_relaxed) !=
            screen_done[redraw_wide_spectrum].load(std::memory_order_relaxed) &&
        monitor_running.load(std::memory_order_relaxed))
      draw_wide_spectrum();
    int mode = mode_index.load(std::memory_order_relaxed);
    if (mode != mode_txtest && mode != mode_radar) {
      double now = hires_seconds();
      double start = delay_screen_start.load(std::memory_order_relaxed);
      // At once after the delay screen was switched on, else every 0.2 s.
      if (now - delays_shown > 0.2 || start != delay_start_seen) {
        show_delay_times();
        delays_shown = now;
        delay_start_seen = start;
      }
      if (show_margins.load(std::memory_order_relaxed) && now - margins_shown > 0.3) {
        show_amplitude_margins();
        margins_shown = now;
      }
    }
    for (int i = 0; i < screen_request_count; i++) {
      int request = screen_request[i].load(std::memory_order_relaxed);
      if (request == screen_done[i].load(std::memory_order_relaxed)) continue;
      screen_done[i].store(request, std::memory_order_relaxed);
      if (i == redraw_moon_position) show_moon_position();
    }
    int load = cpu_load_request.load(std::memory_order_relaxed);
    if (load != load_seen) {
      draw_cpu_load_line();
      load_seen = load;
    }
    if (new_mouse_x.load(std::memory_order_relaxed) != mouse_x.load(std::memory_order_relaxed) ||
        new_mouse_y.load(std::memory_order_relaxed) != mouse_y.load(std::memory_order_relaxed))
      update_mouse_position();
    // The window was painted over: once the paints settle, copy the whole
    // picture again.
    double painted = last_paint_time.load(std::memory_order_relaxed);
    if (painted != paint_handled) {
      double now = hires_seconds();
      if (now - painted > 0.1 || now - paint_handled > 0.3) {
        mark_screen_dirty();
        paint_handled = painted;
      }
    }
    if (kill_requested()) break;
    wait_wake_semaphore(THREAD_SCRE, SEM_SCREEN, 3000);
    screen_flush();
    if (kill_requested()) break;
    c = command_now();
    if (c == THRCMD_RUN) continue;
    if (c == THRCMD_PAUSE && pause_here()) continue;
    break;
  }
  end_thread(THREAD_SCRE);
}
