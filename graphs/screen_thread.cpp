// The screen thread Scre. Producers count requests in screen_request and
// post semaphore 3; each wake copies the changed rows to the window, then
// serves the requests: group A (waterfall lines and spectra) at most one
// per pass, group B (scales, info rows, status lines) only on a pass
// without group A work.
#include "graphs/screen_thread.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "frame/fonts/fonts.h"
#include "frame/mode_params.h"
#include "frame/mouse.h"
#include "frame/run_cells.h"
#include "frame/screen.h"
#include "frame/services.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "frame/userint.h"
#include "graphs/baseband_buffers.h"
#include "graphs/baseband_graph_draw.h"
#include "graphs/freq_window.h"
#include "graphs/graph_setup.h"
#include "graphs/hires_graph_draw.h"
#include "graphs/meter_graph.h"
#include "graphs/moon_position.h"
#include "graphs/pol_graph.h"
#include "graphs/radar_display.h"
#include "graphs/screen_requests.h"
#include "graphs/timf2_display.h"
#include "graphs/wide_graph.h"
#include "graphs/wide_graph_draw.h"
#include "interference/afc_graph.h"
#include "morse/coherent_graph.h"
#include "rxchain/baseband.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/status_screens.h"
#include "tx/tx_window.h"

// Runs the drawing loop. refresh_screen_loop sets up timers and last-seen values in scre, then
// repeats a pass of drawing, a repaint check, a backlog check about twice a second, and a wait on
// the semaphore followed by a flush to the window. Requests are counters, not flags: an item is
// pending while its requested and done counts differ, and serving it usually copies one to the
// other, so a burst of requests costs one drawing. The thread command and the kill flag are read
// again after waits, because either may have changed meanwhile.
static uint8_t command_now() { return thread_command_of(THREAD_SCRE); }

// The statistics restart last shown in colour 15.
static int load_line_reset_seen = 0;

void draw_cpu_load_line()
{
  int row = text_grid.last_row;
  int reset = statistics_reset_count.load(std::memory_order_relaxed);
  bool fresh = reset != load_line_reset_seen;
  // Drawn in its own colour: other threads draw text meanwhile, and the
  // shared text colour is theirs.
  const int colour = fresh ? 15 : 7;
  char text[48];
  float p = process_cpu_load.load(std::memory_order_relaxed);
  // Zero, a negative value and NaN all fail this test and show as "Unkn%".
  if (p > 0)
    snprintf(text, sizeof text, "%2.2f%% ", double(p));
  else
    snprintf(text, sizeof text, "Unkn%%");
  show_text_at_cell_in_colour(0, row, text, colour);
  float highest = 0;
  int column = 30;
  bool delays = show_delays.load(std::memory_order_relaxed) != 0;
  for (int n = 0; n < thread_count; n++) {
    if (thread_command_of(n) == THRCMD_IDLE) continue;
    float load = thread_cpu_load[n].load(std::memory_order_relaxed);
    // A NaN or a negative value (references from an earlier run) shows 0.
    if (!(load > 0)) load = 0;
    // The cap keeps the figure at five characters; 100.00 would take six, and entries start only
    // 11 columns apart.
    if (load > 99.99f) load = 99.99f;
    if (load > highest) highest = load;
    // The skip comes after the maximum is updated, because the highest load is shown even when the
    // entries for the threads are not.
    if (!delays) continue;
    // With last_column 79, entries start at 30, 41, 52 and 63. At 74 the end would be 85, past 80,
    // so the next entry goes to column 30 one row higher.
    if (column + 11 > text_grid.last_column + 1) {
      column = 30;
      row--;
    }
    snprintf(text, sizeof text, "%s:%2.2f  ", thread_table[n].name, double(load));
    show_text_at_cell_in_colour(column, row, text, colour);
    column += 11;
  }
  if (cpu_count > 1) {
    snprintf(text, sizeof text, "(%2.0f%%)", double(highest));
    // Column 7 follows the total: "12.34% " fills columns 0 to 6. The row variable may have moved
    // up, so the last row is named again.
    show_text_at_cell_in_colour(7, text_grid.last_row, text, colour);
  }
  load_line_reset_seen = reset;
}

// ---- the items ------------------------------------------------------------------

static bool second_fft() { return genparm.enable_second_fft != 0; }

static void redraw_wide_item()
{
  redraw_wide_waterfall();
  if (!second_fft()) return;
  // The limiter bars are drawn whole again with the scales.
  forget_sellim_bars();
  // Both scales are drawn directly, without marking items 13 and 14 served, so a request pending
  // for either still draws it later in the pass.
  draw_hires_db_scale();
  draw_hires_scale();
}
static void wide_info_item() { show_wide_graph_info(1); }
static void baseband_info_item() { show_baseband_info(1); }
static void hires_scale_item()
{
  // serve_b has already marked the item, so without the second FFT the request is dropped and does
  // not stay in the backlog.
  if (second_fft()) draw_hires_scale();
}
static void hires_db_scale_item()
{
  if (second_fft()) draw_hires_db_scale();
}
static void wheel_step_item()
{
  // The step is shown only where there is room: with a line height of 16 the area must be more
  // than 92 pixels high.
  if (bg.yborder - bg.ytop > 5.5 * text_grid.line_height + 4) show_wheel_step();
}

// Indexed by screen_item, so the order must match that enum. An entry here is not enough to get an
// item drawn: group_a or one of the two lists below must name it too.
void (*screen_item_routine[screen_request_count])() = {
    wide_waterfall_restart,      // 0
    restart_baseband_waterfall,  // 1
    draw_wide_spectrum,          // 2
    draw_hires_spectrum,         // 3
    draw_baseband_spectrum,      // 4
    redraw_wide_item,            // 5
    redraw_baseband_waterfall,   // 6
    coherent_scope_update,       // 7
    wide_info_item,              // 8
    draw_afc_curve,              // 9
    draw_afc_track,              // 10
    draw_timf2_display,          // 11
    draw_blanker_levels,         // 12
    hires_scale_item,            // 13
    hires_db_scale_item,         // 14
    draw_baseband_scale,         // 15
    draw_wide_scale,             // 16
    baseband_info_item,          // 17
    draw_pol_ellipse,            // 18
    show_signal_frequency,       // 19
    show_hardware_frequency,     // 20
    draw_iq_density_map,         // 21
    update_hires_marker,         // 22
    draw_meter_scale,            // 23
    draw_meter_trace,            // 24
    draw_colour_strip,           // 25
    show_moon_position,          // 26
    show_tx_info,                // 27
    wheel_step_item,             // 28
    update_sellim_bars,          // 29
    draw_radar_image,            // 30
};

// Together the two lists hold items 5 to 30 once each; 0 to 4 belong to group_a. Item 9 stands
// before 10, so a curve already requested is drawn before serve_b tests it for the track.
const int screen_group_b_first[17] = {25, 5, 29, 13, 15, 16, 14, 6, 7, 8, 17, 9, 10, 22, 18, 19, 20};
const int screen_group_b_last[9] = {11, 12, 21, 24, 23, 26, 27, 28, 30};

screen_loop_state scre;
std::atomic<float> ad_margin_stamp_level{3e38f};

static int requested(int i) { return screen_request[i].load(std::memory_order_relaxed); }
static bool pending(int i) { return requested(i) != screen_done[i].load(std::memory_order_relaxed); }
// One store settles all waiting requests: with 7 requested and 4 done, done becomes 7.
static void mark_served(int i) { screen_done[i].store(requested(i), std::memory_order_relaxed); }

int screen_backlog()
{
  // Unsigned differences stay right when a counter wraps: a request count just past the largest
  // int, with done still at that largest value, gives 1.
  uint32_t sum = 0;
  for (int i = 0; i < screen_request_count; i++)
    sum += uint32_t(requested(i)) - uint32_t(screen_done[i].load(std::memory_order_relaxed));
  return int32_t(sum);
}

// A group B item: marked served, then drawn. Item 7 is served one request
// per call; item 10 is drawn only while item 9 is not pending.
static void serve_b(int i)
{
  if (!pending(i)) return;
  if (i == redraw_coherent_scope) {
    // Three waiting updates take three calls, and those left over still count in the backlog.
    screen_done[i].fetch_add(1, std::memory_order_relaxed);
  } else {
    if (i == redraw_afc_track && pending(redraw_afc_curve)) {
      mark_served(i);
      return;
    }
    // Marked before the drawing, so a request that arrives while the routine runs stays pending
    // and is served on a later pass.
    mark_served(i);
  }
  screen_item_routine[i]();
}

static bool txtest_or_radar()
{
  int m = mode_index.load(std::memory_order_relaxed);
  return m == mode_txtest || m == mode_radar;
}

void stamp_text_column(const char* text)
{
  int l = text_grid.line_height;
  set_text_color(15);
  int x = screen_width / 2 - 9 * text_grid.advance;
  int step = int(1.5 * l);
  // A step of 0 would keep the loop below from ending. A line height of 16 gives a step of 24
  // pixels.
  if (step < 1) step = 1;
  for (int y = wg.ytop + l / 2; y < wg.ybottom - l; y += step) draw_text(x, y, text);
  set_text_color(7);
}

void show_ad_margin()
{
  int channels = ui.rx_ad_channels;
  if (channels < 1) channels = 1;
  if (channels > 4) channels = 4;
  // Starting at 1 keeps the logarithm finite when all peaks are 0; the margin is then 90.31 dB. A
  // peak of 16384 gives 6.02 dB.
  int p = 1;
  for (int i = 0; i < channels; i++) {
    int v = ad_peak[i].load(std::memory_order_relaxed);
    if (v > p) p = v;
  }
  double margin = -20 * std::log10(p / 32768.0);
  if (margin < 1e-7) margin = 1e-7;
  char text[40];
  snprintf(text, sizeof text, "A/D margin %5.2f dB", margin);
  show_text_at_cell(10, text_grid.last_row, text);
  // A margin of 0.1 dB corresponds to a peak of about 32393 out of 32768.
  if (margin < 0.1 && margin < ad_margin_stamp_level.load(std::memory_order_relaxed)) {
    stamp_text_column(text);
    ad_margin_stamp_level.store(float(margin), std::memory_order_relaxed);
  }
}

// Must run before the first pass: later changes are found by comparing with the values copied
// here, so an event older than the loop is not taken for a new one.
void start_screen_loop()
{
  scre.stats_reset_seen = statistics_reset_count.load(std::memory_order_relaxed);
  load_line_reset_seen = scre.stats_reset_seen;
  wide_stamp_limit = wg.yborder;
  if (genparm.enable_afc_spur_decode != 0 && mode_index.load() != mode_ssb) show_afc_info();
  if (txtest_or_radar()) ad_margin_stamp_level.store(3e38f, std::memory_order_relaxed);
  double now = hires_seconds();
  scre.level_timer = now;
  scre.status_timer = now + 0.3;
  // With the delay screen off the first showing is 10.5 s away, unless a change of
  // delay_screen_start brings it forward in timed_status_lines.
  scre.delay_timer = now + (show_delays.load(std::memory_order_relaxed) ? 0.5 : 10.5);
  scre.backlog_timer = now;
  scre.paint_handled = last_paint_time.load(std::memory_order_relaxed);
  scre.delay_start_seen = delay_screen_start.load(std::memory_order_relaxed);
  scre.fg_freq_shown = fg_freq();
  if (waterfall_memory) wide_waterfall_restart();
  scre.load_seen = cpu_load_request.load(std::memory_order_relaxed);
  scre.overload_count = 0;
}

// Group A: at most one waterfall line or spectrum. The two restarts do
// not end it.
static bool group_a()
{
  // A restart draws nothing, so the pass goes on to look for a line. Whatever draws first below
  // returns true, which puts off the rest of this group and all of group B to a later pass.
  if (pending(redraw_wide_waterfall_restart)) {
    mark_served(redraw_wide_waterfall_restart);
    screen_item_routine[redraw_wide_waterfall_restart]();
  }
  if (wide_waterfall_line_pending()) {
    draw_wide_waterfall_line();
    if (genparm.max_no_of_spurs_to_cancel != 0) draw_spur_markers();
    return true;
  }
  if (pending(redraw_baseband_waterfall_restart)) {
    mark_served(redraw_baseband_waterfall_restart);
    screen_item_routine[redraw_baseband_waterfall_restart]();
  }
  if (baseband_waterfall_line_pending()) {
    draw_baseband_waterfall_line();
    return true;
  }
  if (pending(redraw_wide_spectrum)) {
    screen_item_routine[redraw_wide_spectrum]();
    // Requests made while it drew are absorbed.
    mark_served(redraw_wide_spectrum);
    return true;
  }
  // While the dB scale is pending the spectrum waits. If nothing else in this group has work,
  // group B draws the scale in the same pass and the spectrum can follow on the next.
  if (pending(redraw_hires_spectrum) && !pending(redraw_hires_db_scale)) {
    // Marked first, unlike the wide spectrum above, so a request made during the drawing brings
    // another one.
    mark_served(redraw_hires_spectrum);
    screen_item_routine[redraw_hires_spectrum]();
    return true;
  }
  if (pending(redraw_baseband_spectrum)) {
    mark_served(redraw_baseband_spectrum);
    screen_item_routine[redraw_baseband_spectrum]();
    return true;
  }
  return false;
}

static void timed_status_lines()
{
  double now = hires_seconds();
  if (now - scre.level_timer > 0.05) {
    // The timer restarts even when the peak is 0 and nothing is drawn.
    scre.level_timer = now;
    if (output_peak.load(std::memory_order_relaxed) != 0) draw_output_level();
  }
  if (txtest_or_radar()) {
    if (scre.status_timer < now) {
      show_ad_margin();
      scre.status_timer = now + 0.2;
    }
    // In these two modes status_timer paces the A/D margin, and the amplitude margins and delay
    // times are not reached.
    return;
  }
  if (show_margins.load(std::memory_order_relaxed) && scre.status_timer < now) {
    show_amplitude_margins();
    scre.status_timer = now + 0.3;
  }
  // T switched the delay screen: it is due at once.
  double started = delay_screen_start.load(std::memory_order_relaxed);
  if (started != scre.delay_start_seen) {
    scre.delay_start_seen = started;
    scre.delay_timer = now - 1;
  }
  if (now > scre.delay_timer) {
    show_delay_times();
    scre.delay_timer = now + 0.2;
  }
}

bool screen_pass()
{
  if (group_a()) return true;
  int load = cpu_load_request.load(std::memory_order_relaxed);
  if (load != scre.load_seen) {
    draw_cpu_load_line();
    // Stores the count read before the drawing, so a request made during it still differs on the
    // next pass and draws the line again.
    scre.load_seen = load;
  }
  if (new_mouse_x.load(std::memory_order_relaxed) != mouse_x.load(std::memory_order_relaxed) ||
      new_mouse_y.load(std::memory_order_relaxed) != mouse_y.load(std::memory_order_relaxed))
    update_mouse_position();
  for (int i : screen_group_b_first) serve_b(i);
  if (fg_freq() != scre.fg_freq_shown) {
    show_hardware_frequency();
    // The window is now up to date, so a request that came with the frequency change need not draw
    // it a second time.
    mark_served(redraw_hardware_frequency);
    scre.fg_freq_shown = fg_freq();
  }
  timed_status_lines();
  if (narrowband_state.load(std::memory_order_relaxed) >= 0 &&
      std::atomic_ref<int32_t>(bg.oscill_on).load(std::memory_order_relaxed) != 0 && bg_scope_due())
    draw_bg_oscilloscope();
  for (int i : screen_group_b_last) serve_b(i);
  return false;
}

void check_screen_backlog()
{
  int backlog = screen_backlog();
  if (backlog > 200) {
    scre.overload_count++;
    char text[40];
    snprintf(text, sizeof text, "SCREEN OVERLOAD %d", scre.overload_count);
    wide_graph_message(text, 2);
  }
  // A backlog from 1 to 200 leaves the count alone: checks finding 250, 150 and 250 show 1 and
  // then 2.
  if (backlog == 0) scre.overload_count = 0;
}

// The window was painted over: once the paints settle, copy the whole
// picture again.
static void repaint_check()
{
  double painted = last_paint_time.load(std::memory_order_relaxed);
  if (painted == scre.paint_handled) return;
  double now = hires_seconds();
  // The second test measures from the last paint handled. With that at 5.00 and a new paint at
  // 5.20, a check at 5.25 waits and one at 5.31 marks the screen; a paint long after the last one
  // is taken at once.
  if (now - painted > 0.1 || now - scre.paint_handled > 0.3) {
    mark_screen_dirty();
    scre.paint_handled = painted;
  }
}

static void latch_moved_mouse()
{
  // Passes that end in group A skip the same test in screen_pass, so under steady drawing the
  // mouse is picked up here, with the backlog check.
  if (new_mouse_x.load(std::memory_order_relaxed) != mouse_x.load(std::memory_order_relaxed) ||
      new_mouse_y.load(std::memory_order_relaxed) != mouse_y.load(std::memory_order_relaxed))
    update_mouse_position();
}

// Pause: status 4 while the command stays 4. True when the loop goes on.
static bool pause_here()
{
  hold_while_paused(THREAD_SCRE);
  // The end of a pause need not mean run: a stop or a kill makes this false and ends the loop.
  return !kill_requested() && command_now() == THRCMD_RUN;
}

bool screen_redraw_must_end(const std::atomic<int>& layouts)
{
  uint8_t c = thread_command_of(THREAD_SCRE);
  if (c == THRCMD_STOP || kill_requested()) return true;
  if (c != THRCMD_PAUSE) {
    yield_cpu();
    return false;
  }
  // Read before the paused status is set, so a layout change made by a thread that waits for that
  // status shows as a difference at the end.
  int seen = layouts.load(std::memory_order_acquire);
  set_thread_status(THREAD_SCRE, THRSTAT_PAUSED);
  while (thread_command_of(THREAD_SCRE) == THRCMD_PAUSE && !kill_requested())
    wait_semaphore_timed(SEM_SCREEN, worker_wait_ms);
  if (thread_command_of(THREAD_SCRE) == THRCMD_STOP || kill_requested()) return true;
  set_thread_status(THREAD_SCRE, THRSTAT_RUNNING);
  return layouts.load(std::memory_order_acquire) != seen;
}

void refresh_screen_loop()
{
  start_screen_loop();
  set_thread_status(THREAD_SCRE, THRSTAT_RUNNING);
  // The first pass starts at the command check.
  uint8_t c = command_now();
  // Any command other than run or pause skips the loop and goes straight to end_thread.
  bool go_on = !kill_requested() && (c == THRCMD_RUN || (c == THRCMD_PAUSE && pause_here()));
  while (go_on) {
    screen_pass();
    if (kill_requested()) break;
    repaint_check();
    // The two times come from different clock readings, so the distance is taken in either
    // direction.
    if (std::fabs(scre.backlog_timer - current_time.load(std::memory_order_relaxed)) > 0.5) {
      check_screen_backlog();
      sleep_microseconds(25000);
      if (kill_requested()) break;
      // Taken after the sleep, so the 25 ms do not count towards the next half second.
      scre.backlog_timer = hires_seconds();
      latch_moved_mouse();
    }
    // A pause that came while drawing is taken without waiting.
    c = command_now();
    if (c == THRCMD_RUN) {
      wait_wake_semaphore(THREAD_SCRE, SEM_SCREEN, 3000);
      if (kill_requested()) break;
      // The flush follows the wake, so what a pass drew reaches the window here, before the next
      // pass starts.
      screen_flush();
      c = command_now();
    }
    // The command was read again after the wait, so a pause or stop that arrived during it is
    // acted on before anything more is drawn.
    if (c == THRCMD_RUN) continue;
    if (c == THRCMD_PAUSE && pause_here()) continue;
    break;
  }
  end_thread(THREAD_SCRE);
}
