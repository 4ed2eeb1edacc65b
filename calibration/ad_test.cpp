// The A/D input test screen: the raw samples as they arrive, their largest
// and smallest values over about a quarter of a second and a waveform trace
// of one RF channel (I and Q for I/Q input).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "calibration/calibration_setup.h"
#include "calibration/calibration_threads.h"
#include "frame/errors.h"
#include "frame/fonts/fonts.h"
#include "frame/graph_window.h"
#include "frame/run_cells.h"
#include "frame/screen.h"
#include "frame/services.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "frame/userint.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"

namespace {

// Runs the A/D test screen as one thread: ad_test_loop sleeps until SEM_TIMF1 signals raw input,
// then examine_new_frames takes the newest frames from the timf1 ring, updates the extremes and
// fills the trace arrays. When the arrays have been filled across the screen width, the trace is
// drawn and filling starts again at column 0. Settings arrive through the adtest_ atomics, and a
// changed adtest_key_count makes the loop redraw the whole screen. The ring helpers timf1_sample
// and skip_input_while_paused have external linkage, unlike the drawing code.
constexpr auto relaxed = std::memory_order_relaxed;

// The trace arrays, kept for the thread's life: the A and B values and the
// rows they were drawn at, W of each.
struct trace_arrays {
  float* a;
  float* b;
  int32_t* ya;
  int32_t* yb;
};

struct ad_test_state {
  trace_arrays t;
  int w;       // screen width
  int h;       // half height of the trace area
  int y0;      // its centre row
  int pixmode;
  int index;   // trace position
  float b_value;
  int frames;  // frames of the current statistics period
  int a_max, a_min, b_max, b_min;
  // Last seen values of two shared counters; the loop acts when a counter differs from its copy
  // here, so several changes in between cost one reaction.
  int reset_seen;
  int keys_seen;
};

// The extremes start at the opposite ends of the int range, so the first sample compared replaces
// both.
void clear_statistics(ad_test_state* s)
{
  s->frames = 0;
  s->a_max = INT32_MIN;
  s->a_min = INT32_MAX;
  s->b_max = INT32_MIN;
  s->b_min = INT32_MAX;
}

// Packs the input format into bits: 1 for 16-bit samples, 2 for I/Q, 4 for two RF channels, 8 for
// the second channel chosen. 16-bit I/Q on the second of two channels gives 1 + 2 + 4 + 8 = 15.
int compute_pixmode()
{
  int m = 0;
  if (!(ui.rx_input_mode & 1)) m |= 1;
  if (ui.rx_input_mode & 4) m |= 2;
  if (ui.rx_rf_channels == 2) {
    m |= 4;
    if (adtest_channel.load(relaxed) != 0) m |= 8;
  }
  return m;
}

// Full deflection is 40000 at scale 1: a value of 20000 gives v = 0.5 and a row h/2 above the
// centre. The clamp keeps the row between y0 - h and y0 + h, the last of which is the bottom row
// of the screen.
int trace_row(const ad_test_state* s, float value)
{
  double v = 0.000025 * adtest_scale.load(relaxed) * double(value);
  if (!(v >= -1.0)) v = -1.0;  // NaN included
  if (v > 1.0) v = 1.0;
  return int(double(s->y0) - v * s->h);
}

void ad_test_draw_traces(ad_test_state* s)
{
  int w = s->w;
  trace_arrays& t = s->t;
  if (!(ui.rx_input_mode & 4)) {
    for (int x = 0; x < w; x++) {
      set_pixel(x, t.ya[x], 33);
      t.ya[x] = trace_row(s, t.a[x]);
      set_pixel(x, t.ya[x], 15);
    }
  } else if (adtest_line_mode.load(relaxed) == 0 || w <= 1) {
    for (int x = 0; x < w; x++) {
      set_pixel(x, t.ya[x], 33);
      set_pixel(x, t.yb[x], 33);
      t.ya[x] = trace_row(s, t.a[x]);
      t.yb[x] = trace_row(s, t.b[x]);
      if (t.ya[x] == t.yb[x]) {
        set_pixel(x, t.ya[x], 15);
      } else {
        set_pixel(x, t.ya[x], 14);
        set_pixel(x, t.yb[x], 12);
      }
    }
  } else {
    // Three separate passes: a line needs the old rows of two neighbouring columns, so the erasing
    // must finish before the rows are overwritten, and drawing comes last so that erasing cannot
    // cut into new lines.
    for (int x = 1; x < w; x++) {
      draw_line(x - 1, t.ya[x - 1], x, t.ya[x], 33);
      draw_line(x - 1, t.yb[x - 1], x, t.yb[x], 33);
    }
    for (int x = 0; x < w; x++) {
      t.ya[x] = trace_row(s, t.a[x]);
      t.yb[x] = trace_row(s, t.b[x]);
    }
    for (int x = 1; x < w; x++) {
      draw_line(x - 1, t.ya[x - 1], x, t.ya[x], 14);
      draw_line(x - 1, t.yb[x - 1], x, t.yb[x], 12);
    }
  }
  screen_flush();
}

void draw_ad_test_screen(ad_test_state* s)
{
  set_thread_status(THREAD_ADTE, THRSTAT_RUNNING);
  // Taken before the settings are read: a count that moves during the drawing then still differs
  // from keys_seen and causes another redraw.
  s->keys_seen = adtest_key_count.load(std::memory_order_acquire);
  fill_box(0, s->y0 - s->h, s->w - 1, 2 * s->h, 33);
  char line[128];
  set_text_color(7);
  if (ui.rx_rf_channels == 2) {
    snprintf(line, sizeof line, "Channel = %d   'C' to toggle channel.", adtest_channel.load(relaxed));
    show_text_at_cell(3, 3, line);
  }
  if (adtest_pause.load(relaxed) != 0) {
    show_text_at_cell(3, 4, "'R' to resume.");
    // The box fill above wiped the trace, and while paused no new samples would bring it back.
    ad_test_draw_traces(s);
  } else {
    show_text_at_cell(3, 4, "'P' to pause. ");
  }
  show_text_at_cell(3, 5, "'W' to toggle line/pixels.");
  show_text_at_cell(3, 6, "+/- to change scale.");
  // Drops the input that piled up, so the new trace starts with fresh samples at column 0.
  timf1_read_pos.store(timf1_write_pos.load(std::memory_order_acquire), std::memory_order_release);
  s->pixmode = compute_pixmode();
  double sc = adtest_scale.load(relaxed);
  set_text_color(15);
  snprintf(line, sizeof line, "pixmode=%d      scale=%3.3fdB (%f) ", s->pixmode, 20.0 * log10(sc), sc);
  show_text_at_cell(1, 8, line);
  set_text_color(7);
  s->index = 0;
  s->b_value = 0;
}

// Which samples of a frame are A and B for each pixmode (-1: none, -2: 0).
struct sample_choice {
  int a, b;
};
// The values are sample positions within a frame. Pixmode 15 gives samples 2 and 3, pixmode 12
// (two channels, no I/Q, second chosen) gives sample 1 alone.
sample_choice samples_for(int pixmode)
{
  if (pixmode >= 8 && pixmode <= 11) return {-2, -2};
  bool iq = (pixmode & 2) != 0;
  bool second = (pixmode & 8) != 0;
  if (!iq) return {second ? 1 : 0, -1};
  return {second ? 2 : 0, second ? 3 : 1};
}

void show_statistics(const ad_test_state* s, bool sixteen)
{
  // 32-bit values are shown divided by 2048, toward zero.
  auto shown = [&](int v) { return sixteen ? v : v / 2048; };
  char line[64];
  snprintf(line, sizeof line, "AD max = %06d   ", shown(s->a_max));
  show_text_at_cell(1, 9, line);
  snprintf(line, sizeof line, "AD min = %06d   ", shown(s->a_min));
  show_text_at_cell(41, 9, line);
  if (ui.rx_input_mode & 4) {
    snprintf(line, sizeof line, "%06d   ", shown(s->b_max));
    show_text_at_cell(22, 9, line);
    snprintf(line, sizeof line, "%06d   ", shown(s->b_min));
    show_text_at_cell(62, 9, line);
  }
}

// Looks at no more than the newest w frames and marks the whole backlog as read, so a slow screen
// skips input instead of falling behind.
void examine_new_frames(ad_test_state* s)
{
  int fs = snd[RXAD].framesize;
  if (fs <= 0) return;
  int wp = timf1_write_pos.load(std::memory_order_acquire);
  int rp = timf1_read_pos.load(relaxed);
  int bytes = (wp - rp) & timf1_mask;
  if (bytes == 0) return;
  int n = bytes / fs;
  if (n > s->w) n = s->w;
  // Unsigned, masked: the start may lie before the ring's first byte.
  unsigned start = (unsigned(wp) - unsigned(n) * unsigned(fs) - unsigned(snd[RXAD].block_bytes)) &
                   unsigned(timf1_mask);
  timf1_read_pos.store(wp, std::memory_order_release);
  bool sixteen = !(ui.rx_input_mode & 1);
  s->frames += n;
  // Tested before the new samples are compared, so the extremes shown are those of earlier batches
  // and this batch counts towards the next period.
  if (s->frames > ui.rx_ad_speed / 4) {
    show_statistics(s, sixteen);
    clear_statistics(s);
  }
  char line[64];
  snprintf(line, sizeof line, "N=%d inc=%d ", n, sixteen ? fs / 2 : fs / 4);
  show_text_at_cell(60, 8, line);
  sample_choice c = samples_for(s->pixmode);
  // 2 to the power -16 brings 32-bit samples to the 16-bit range, so both formats share one trace
  // scale: 1073741824 becomes 16384.
  const float scale32 = 0.0000152587890625f;
  bool drawn = false;
  for (int i = 0; i < n; i++) {
    int p = int((start + unsigned(i) * unsigned(fs)) & unsigned(timf1_mask));
    float a = 0;
    if (c.a >= 0) {
      int32_t v = timf1_sample(p, c.a, sixteen);
      if (v > s->a_max) s->a_max = v;
      if (v < s->a_min) s->a_min = v;
      a = sixteen ? float(v) : float(v) * scale32;
    }
    if (c.b >= 0) {
      int32_t v = timf1_sample(p, c.b, sixteen);
      if (v > s->b_max) s->b_max = v;
      if (v < s->b_min) s->b_min = v;
      s->b_value = sixteen ? float(v) : float(v) * scale32;
    } else if (c.b == -2) {
      s->b_value = 0;
    }
    s->t.a[s->index] = a;
    s->t.b[s->index] = s->b_value;
    s->index++;
    // Since n is at most w, the index wraps at most once per call; frames after the wrap wait in
    // the arrays for the next drawing.
    if (s->index >= s->w) {
      s->index = 0;
      if (!drawn) ad_test_draw_traces(s);
      drawn = true;
    }
  }
}

void ad_test_pause(int n) { skip_input_while_paused(n, timf1_blockbytes); }

}  // namespace

// Keeps the ring's read position moving while the thread is paused: one step of the given bytes
// for each successful wait. The timed wait lets the loop notice a new command or a kill request
// even when no input comes.
void skip_input_while_paused(int n, int bytes)
{
  set_thread_status(n, THRSTAT_PAUSED);
  while (thread_command_of(n) == THRCMD_PAUSE && !kill_requested()) {
    int r = wait_semaphore_timed(SEM_TIMF1, worker_wait_ms);
    // A failing wait may return at once; the sleep keeps the loop from spinning.
    if (r < 0) sleep_microseconds(10000);
    if (r != 0) continue;
    unsigned rp = unsigned(timf1_read_pos.load(relaxed));
    timf1_read_pos.store(int((rp + unsigned(bytes)) & unsigned(timf1_mask)), std::memory_order_release);
  }
  set_thread_status(n, THRSTAT_RUNNING);
}

// Sample k of the frame at byte p. The mask is applied to every byte because a frame may run
// across the ring's end: p = 65534, k = 1 with 16 bits and a mask of 65535 reads bytes 0 and 1.
// The bytes are copied out, so alignment does not matter.
int32_t timf1_sample(int p, int k, bool sixteen)
{
  int size = sixteen ? 2 : 4;
  uint8_t bytes[4];
  for (int i = 0; i < size; i++) bytes[i] = timf1[(p + k * size + i) & timf1_mask];
  if (sixteen) {
    int16_t v;
    memcpy(&v, bytes, 2);
    return v;
  }
  int32_t v;
  memcpy(&v, bytes, 4);
  return v;
}

void ad_test_loop()
{
  const int n = THREAD_ADTE;
  // Without a raw ring there is no input to show: only the protocol.
  if (timf1 == nullptr) {
    idle_thread_protocol(n);
    return;
  }
  set_thread_status(n, THRSTAT_RUNNING);
  screen_clear();
  ad_test_state s{};
  s.w = screen_width;
  // Storage of its own: the first FFT's scratch array can be smaller than
  // the 16 bytes per column the trace needs.
  void* store = calloc(size_t(s.w > 0 ? s.w : 1), 16);
  if (store == nullptr) {
    end_thread(n);
    return;
  }
  s.t.a = static_cast<float*>(store);
  s.t.b = s.t.a + s.w;
  s.t.ya = reinterpret_cast<int32_t*>(s.t.b + s.w);
  s.t.yb = s.t.ya + s.w;
  set_text_color(14);
  show_text_at_cell(10, 0, "TEST OF A/D INPUT for RX");
  show_text_at_cell(38, 0, "Make sure frequency and gain are set.");
  set_text_color(7);
  show_text_at_cell(38, 0, "Make sure frequency and gain are set.");
  show_text_at_cell(0, 1, "Press 'X' twice, on a normal receive mode before using this screen.");
  adtest_scale.store(1.0, relaxed);
  adtest_pause.store(0, relaxed);
  adtest_channel.store(0, relaxed);
  adtest_line_mode.store(0, relaxed);
  adtest_key_count.store(0, std::memory_order_release);
  int L = text_grid.line_height;
  // The trace gets what is left below 11.5 text lines. With 1080 rows and a line height of 20, u =
  // 850, h = 425 and y0 = 654, so the trace spans rows 229 to 1079.
  int u = screen_height - 11 * L - L / 2;
  if (u < 4 * L) {
    free(store);
    tvkerr(1046);
    end_thread(n);
    return;
  }
  s.h = u / 2;
  s.y0 = screen_height - s.h - 1;
  // The first drawing erases at these rows, so they must be valid before anything was drawn.
  for (int x = 0; x < s.w; x++) s.t.ya[x] = s.t.yb[x] = s.y0;
  clear_statistics(&s);
  s.reset_seen = statistics_reset_count.load(relaxed);
  draw_ad_test_screen(&s);
  for (;;) {
    uint8_t c = thread_command_of(n);
    if (kill_requested()) break;
    if (c == THRCMD_PAUSE) {
      ad_test_pause(n);
      if (kill_requested()) break;
      if (thread_command_of(n) == THRCMD_RUN) draw_ad_test_screen(&s);
      continue;
    }
    if (c != THRCMD_RUN) break;
    int r = statistics_reset_count.load(relaxed);
    if (r != s.reset_seen) {
      s.reset_seen = r;
      clear_statistics(&s);
    }
    wait_wake_semaphore(n, SEM_TIMF1);
    if (!thread_may_run(n)) continue;
    // This is the user's pause of the display, apart from the thread command PAUSE above; the
    // input is discarded so that resuming starts with current samples.
    if (adtest_pause.load(relaxed) != 0)
      timf1_read_pos.store(timf1_write_pos.load(std::memory_order_acquire), std::memory_order_release);
    else
      examine_new_frames(&s);
    if (adtest_key_count.load(std::memory_order_acquire) != s.keys_seen) draw_ad_test_screen(&s);
  }
  free(store);
  end_thread(n);
}
