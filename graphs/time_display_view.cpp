// The amplitude and frequency versus time display of TX TEST's second
// phase: PowT transforms the first-FFT transforms back to time samples,
// keeps each sample's amplitude and phase step in the timf2 ring, finds a
// trigger on a pulse edge and draws both traces across the screen.
#include "graphs/time_display_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "calibration/correction_loading.h"
#include "frame/fonts/fonts.h"
#include "frame/graph_window.h"
#include "frame/ring.h"
#include "frame/screen.h"
#include "frame/services.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "frame/userint.h"
#include "graphs/graph_setup.h"
#include "rxchain/fft/fft_kernels.h"
#include "rxchain/fft/fft_tables.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"

// Turns first-FFT transforms back into time samples, keeps their amplitude and phase step in a
// ring inside timf2, and draws both against time around a pulse edge. time_display_loop runs the
// sequence: time_display_start_up sets up the ring and buffers, time_display_back_fft fills the
// ring, find_trigger picks the edge once enough samples have arrived, the picture is drawn, and
// time_display_release frees the buffers. The state in td is shared with the drawing done from the
// keys. time_display_drawing and test_screen_pause keep the two apart: the loop raises the first
// before it looks at the second.
std::atomic<int> time_display_start{-1};
std::atomic<int> time_display_ring_size{0};
std::atomic<int> time_display_write_pos{0};
std::atomic<int> time_display_drawing{0};

static constexpr auto relaxed = std::memory_order_relaxed;
static constexpr double two_pi = 6.283185307179586;

// Line-mode bit 2: the traces were drawn as lines last time.
static constexpr int lines_drawn_bit = 4;

namespace {
// The pointers are valid only between time_display_start_up and time_display_release; outside that
// span they are null and N is 0, which the drawing code tests.
struct time_display_state {
  int N = 0;           // samples in the ring (pairs of floats)
  int search_end = 0;  // the write position at the last trigger search
  float trigger_step = 0;
  int B = 0, T = 0, F0 = 0, G = 1;
  float amplitude_factor = 0;
  // The row last drawn in each screen column, kept so that the next pass can erase the trace by
  // drawing it again in colour 0.
  int16_t* amplitude_rows = nullptr;  // column cache
  int16_t* frequency_rows = nullptr;
  float* scratch = nullptr;  // one transform, complex
  float* table = nullptr;
  uint16_t* permute = nullptr;
};
time_display_state td;
}  // namespace

// N is a power of two, so the mask wraps any position, negative ones too: p = -1 gives slot N - 1.
static float* ring_at(int p) { return timf2 + 2 * int64_t(p & (td.N - 1)); }
static float amplitude_at(int p) { return ring_at(p)[0]; }
static float step_at(int p) { return ring_at(p)[1]; }

void time_display_geometry(int H)
{
  // B is the amplitude baseline, T the top row, F0 the row of the trigger's frequency and G the
  // grid step. H = 1000 gives 800, 100, 500 and 70. G is at least 1, or the grid loops would never
  // end.
  td.B = int(0.8 * H);
  td.T = int(0.1 * H);
  td.F0 = int(0.5 * H);
  td.G = std::max(1, (td.B - td.T) / 10);
}

// ---- the samples -----------------------------------------------------------------------

void time_display_back_fft()
{
  // Overlap-add: each transform advances the ring by half its size. Its first half is added to the
  // raw second half the previous transform left there, and the sums become amplitude and phase
  // step.
  const int size = fft1_size, half = size / 2;
  const int read = fft1_read_pos.load(relaxed);
  const float* x = fft1 + read;
  const int first = fft1_first_bin.load(relaxed), last = fft1_last_bin.load(relaxed);
  for (int b = 0; b < size; b++) {
    // Bins outside the range first to last are set to zero, so they add nothing to the time
    // samples.
    const bool used = b >= first && b <= last;
    td.scratch[2 * b] = used ? x[rf_floats * b] : 0.0f;
    td.scratch[2 * b + 1] = used ? x[rf_floats * b + 1] : 0.0f;
  }
  if (ui.rx_input_mode & 4) fft_swap_halves(size, td.scratch);
  // The first FFT runs in the reverse sense: the way back is the forward one.
  fft_radix2_dif_perm16_conj(size, fft1_n, td.scratch, td.table, td.permute, 0);
  const int w = time_display_write_pos.load(relaxed);
  for (int i = 0; i < half; i++) {
    float* slot = ring_at(w + i);
    const float zx = td.scratch[2 * i] + slot[0], zy = td.scratch[2 * i + 1] + slot[1];
    // Results go one slot back: slot i - 1 gets the amplitude of sample i and the phase step from
    // i - 1 to i. Slot i holds the plain phase until the next sample turns it into a difference,
    // also across two calls.
    float* previous = ring_at(w + i - 1);
    const float a = std::sqrt(zx * zx + zy * zy) * td.amplitude_factor;
    previous[0] = a;
    if (a != 0) {
      const float phase = float(std::atan2(zy, zx));
      float d = phase - previous[1];
      // The step is brought back into -pi to pi: from phase 3.0 to -3.0 the difference of -6.0
      // becomes 0.283.
      if (d > float(M_PI)) d -= float(two_pi);
      if (d < -float(M_PI)) d += float(two_pi);
      previous[1] = d;
      slot[1] = phase;
    } else {
      previous[1] = 0;
      slot[1] = 0;
    }
  }
  // The second half waits raw for the next transform's overlap.
  for (int i = half; i < size; i++) {
    float* slot = ring_at(w + i);
    slot[0] = td.scratch[2 * i];
    slot[1] = td.scratch[2 * i + 1];
  }
  fft1_read_no.store((fft1_read_no.load(relaxed) + 1) & fft1_no_mask, relaxed);
  fft1_read_pos.store((read + fft1_step) & fft1_mask, std::memory_order_release);
  // Only the finished half is published; the raw half lies beyond the write position. The release
  // order makes the samples visible to a reader that loads this position with acquire.
  time_display_write_pos.store((w + half) & (td.N - 1), std::memory_order_release);
}

void find_trigger()
{
  const int N = td.N, mask = N - 1;
  const int W = screen_width * time_display_time_scale.load(relaxed);
  const int write = time_display_write_pos.load(relaxed);
  // The search stays W + 1 samples behind the write position, so that a screen width of data
  // follows the trigger. With W = 1000, write = 5000 and the last search at 4000, the peak is
  // sought from 2999 up to 3999, and a backward walk may go down to 1998.
  const int s = (td.search_end - W - 1) & mask, e = (write - W - 1) & mask, a = (s - W - 1) & mask;
  int peak = e;
  float h = 0;
  if (s != e) {
    peak = s;
    h = amplitude_at(s);
    for (int p = (s + 1) & mask; p != e; p = (p + 1) & mask)
      if (amplitude_at(p) > h) h = amplitude_at(p), peak = p;
  }
  const int mode = time_display_trigger_mode.load(relaxed) & 3;
  const bool backwards = mode == 0 || mode == 2;
  // Low modes look for 10 % of the peak, high modes for 95 %. Modes 0 and 2 walk back from the
  // peak to its rising edge, 1 and 3 forward to its falling edge.
  const float threshold = (mode < 2 ? 0.1f : 0.95f) * h;
  const int end = backwards ? a : e;
  int p = peak;
  int trigger = p;
  if (p != end) {
    for (;;) {
      const int candidate = (p + (backwards ? -1 : 1)) & mask;
      // The trigger is the sample one beyond the first that lies under the threshold, or the end
      // of the range when none does. With a peak of 100 in mode 0, the walk back stops at the
      // first amplitude under 10.
      if (candidate == end || amplitude_at(p) < threshold) {
        trigger = candidate;
        break;
      }
      p = candidate;
    }
  }
  // The next search starts where this one ended, so each new stretch of samples is searched for
  // its peak once.
  td.search_end = write;
  td.trigger_step = step_at(trigger);
  time_display_start.store(trigger, relaxed);
}

// ---- drawing ---------------------------------------------------------------------------

static int clamp_row(double y)
{
  // Written as a negated test so that NaN also lands on the top row. Clamping comes before the
  // conversion, as a double too large for int has no defined result.
  if (!(y > td.T)) return td.T;
  if (y > td.B) return td.B;
  return int(y);
}

static void draw_trace_point(int x, int previous_x, int previous_y, int y, int colour, bool lines)
{
  // A previous_x of -1 marks the first column, which has nothing to connect to and gets a pixel.
  if (lines && previous_x >= 0)
    draw_line(previous_x, previous_y, x, y, colour);
  else
    set_pixel(x, y, colour);
}

static void draw_time_display_now()
{
  const int start = time_display_start.load(relaxed);
  // The start is -1 until find_trigger has run for the first time.
  if (start < 0 || td.N <= 0 || td.amplitude_rows == nullptr) return;
  const int N = td.N, mask = N - 1, width = screen_width, L = text_grid.line_height;
  const int flags = test_screen_flags.load(relaxed);
  // Erase what the last pass drew.
  if (flags & lines_drawn_bit) {
    // Erasing follows the way the old trace was drawn, not the present line setting, which may
    // have changed since. The grid is drawn afterwards because erasing cuts holes in it.
    for (int x = 1; x < width; x++) {
      draw_line(x - 1, td.amplitude_rows[x - 1], x, td.amplitude_rows[x], 0);
      draw_line(x - 1, td.frequency_rows[x - 1], x, td.frequency_rows[x], 0);
    }
    test_screen_flags.fetch_and(~lines_drawn_bit, relaxed);
  } else {
    for (int x = 0; x < width; x++) {
      set_pixel(x, td.amplitude_rows[x], 0);
      set_pixel(x, td.frequency_rows[x], 0);
    }
  }
  for (int y = td.B - td.G; y > td.T; y -= td.G) draw_hline(0, y, width - 1, 3);
  draw_hline(0, td.B, width - 1, 7);
  for (int x = 0; x < width; x += td.G) draw_line(x, td.B, x, std::min(screen_height - 1, td.B + L / 2), 15);

  const int step = std::max(1, time_display_time_scale.load(relaxed));
  char text[80];
  set_text_color(12);
  // The step in radians per sample times the sampling speed over two pi is the frequency in Hz. A
  // step of -0.1 at 96000 samples per second shows as 1.528 kHz.
  snprintf(text, sizeof text, "%f kHz   ", -double(td.trigger_step) * timf1_sampling_speed / (two_pi * 1000));
  draw_text(5 * text_grid.advance, td.B + 4 * L, text);
  // The trigger lies a quarter of the screen from the left edge: with width 1000, step 1 and
  // trigger 5000 the first column shows sample 4749. The 64-bit product can't overflow at large
  // time scales.
  const int first = int((int64_t(start) - int64_t(width) * step / 4 - 1) & mask);
  set_text_color(7);
  snprintf(text, sizeof text, "%d          ", first);
  draw_text(5 * text_grid.advance, td.B + 5 * L, text);

  const bool logarithmic = flags & 1, lines = flags & 2;
  const float amplitude_scale = time_display_amplitude_scale.load(relaxed);
  const float frequency_scale = time_display_frequency_scale.load(relaxed);
  const int write = time_display_write_pos.load(std::memory_order_acquire);
  int p = first, previous_x = -1, previous_a = td.B, previous_f = td.B;
  for (int x = 0; x < width; x++) {
    double v = double(amplitude_at(p)) * amplitude_scale;
    // Each factor of ten takes two grid steps: 1 lies 2 G above the baseline, 10 lies 4 G above
    // it. The floor of 1e-10 avoids the logarithm of 0 and is clamped to the baseline.
    if (logarithmic) v = 2.0 * td.G * (1 + std::log10(std::max(v, 1e-10)));
    const int ya = clamp_row(td.B - v);
    const int yf = clamp_row(td.F0 - (double(step_at(p)) - td.trigger_step) * frequency_scale);
    draw_trace_point(x, previous_x, previous_a, ya, 15, lines);
    draw_trace_point(x, previous_x, previous_f, yf, 12, lines);
    td.amplitude_rows[x] = int16_t(ya);
    td.frequency_rows[x] = int16_t(yf);
    previous_x = x;
    previous_a = ya;
    previous_f = yf;
    p = (p + step) & mask;
    // Stops the trace once it has run past the write position, where the ring holds raw or old
    // samples; the columns to the right stay undrawn.
    if (ring_fill(write, p, mask) >= N - 1 - step) break;
  }
  if (lines) test_screen_flags.fetch_or(lines_drawn_bit, relaxed);
  screen_flush();
}

// The wait also ends on a kill request or when PowT has left its loop, since nobody might lower
// the flag then.
void draw_time_display()
{
  // The keys draw while paused: PowT's pass, begun before the pause, ends
  // first; PowT draws nothing more once it sees the pause.
  while (time_display_drawing.load(std::memory_order_seq_cst) != 0 && !kill_requested() &&
         thread_in_loop(THREAD_POWT))
    sleep_microseconds(1000);
  draw_time_display_now();
}

void show_time_display_keys()
{
  const int L = text_grid.line_height, x = 5 * text_grid.advance;
  const int step = std::max(1, time_display_time_scale.load(relaxed));
  char text[120];
  if (test_screen_pause.load(relaxed) == 1) {
    clear_text_lines(0, 0);
    set_text_color(14);
    show_text_at_cell(10, 0, "Press R to restart sampling.");
  } else {
    set_text_color(7);
    show_text_at_cell(10, 0, "Press P for PAUSE to view data in memory.");
  }
  set_text_color(7);
  static const char* const modes[4] = {"Low rise", "Low fall", "High rise", "High fall"};
  snprintf(text, sizeof text, "Trig mode: %s  (M to change)  ",
           modes[time_display_trigger_mode.load(relaxed) & 3]);
  show_text_at_cell(20, 2, text);
  snprintf(text, sizeof text, "Display mode: %s  (L to change)  ",
           (test_screen_flags.load(relaxed) & 1) ? "Log" : "Lin");
  show_text_at_cell(20, 3, text);
  show_text_at_cell(20, 4, "W to toggle between line or pixels");
  snprintf(text, sizeof text, "+/-: Amplitude scale %f     ",
           double(time_display_amplitude_scale.load(relaxed)));
  draw_text(x, td.B + L, text);
  const double rate = timf1_sampling_speed > 0 ? timf1_sampling_speed : 1;
  // The time one grid step covers: G columns of step samples each. With G = 70, step 1 and 96000
  // samples per second it is 0.729 ms.
  snprintf(text, sizeof text, "I/D: Time scale %f ms ", td.G * step * 1000.0 / rate);
  draw_text(x, td.B + 2 * L, text);
  const double fs = time_display_frequency_scale.load(relaxed);
  // The frequency one grid step covers: G / fs radians per sample, turned into kHz. G = 70, fs =
  // 500 and 96000 samples per second give 2.139 kHz.
  snprintf(text, sizeof text, "%c/%c: Frequency scale %f kHz ", 24, 25, td.G * rate * 0.0005 / (fs * M_PI));
  draw_text(x, td.B + 3 * L, text);
  screen_flush();
}

// ---- PowT ------------------------------------------------------------------------------

static void skip_to_newest()
{
  // Setting the read position to the ready position drops the transforms not yet read, so the
  // display goes on with fresh data.
  fft1_read_pos.store(fft1_ready_pos.load(std::memory_order_acquire), std::memory_order_release);
  fft1_read_no.store(fft1_newest_no.load(std::memory_order_acquire), relaxed);
}

bool time_display_start_up()
{
  const int64_t pairs = timf2_size / 2;
  // The ring takes the largest power of two that fits, as the masks need: 1500000 pairs give N =
  // 1048576.
  int N = 1;
  while (int64_t(N) * 2 <= pairs && N < (1 << 29)) N *= 2;
  // The pointers outlive their block: only a run's block is used.
  if (receive_block_handle == nullptr || timf2 == nullptr || pairs < 2 || fft1_size < 4 || fft1 == nullptr)
    return false;
  td.N = N;
  td.search_end = 0;
  td.trigger_step = 0;
  // The first transform is added to what the ring holds, so the ring must start at zero.
  std::memset(timf2, 0, size_t(N) * 2 * sizeof(float));
  time_display_write_pos.store(0, relaxed);
  time_display_start.store(-1, relaxed);
  time_display_ring_size.store(N, relaxed);
  time_display_geometry(screen_height);
  time_display_amplitude_scale.store(1.0f, relaxed);
  time_display_frequency_scale.store(500.0f, relaxed);
  time_display_time_scale.store(1, relaxed);
  time_display_trigger_mode.store(0, relaxed);
  // Keeps the log and line settings and clears the bit for drawn lines, as this run has drawn none
  // yet.
  test_screen_flags.fetch_and(3, relaxed);
  // A transform sum of 65536 times the root of the FFT size becomes a fifth of the screen height,
  // 200 rows of 1000 at amplitude scale 1.
  td.amplitude_factor = float(0.2 * screen_height / (std::sqrt(double(fft1_size)) * 65536));
  td.scratch = new float[size_t(2 * fft1_size)];
  td.table = new float[size_t(fft1_size)];
  td.permute = new uint16_t[size_t(fft1_size)];
  init_fft_tables(0, fft1_n, fft1_size, td.table, td.permute);
  td.amplitude_rows = new int16_t[size_t(std::max(1, screen_width))];
  td.frequency_rows = new int16_t[size_t(std::max(1, screen_width))];
  for (int x = 0; x < screen_width; x++) td.amplitude_rows[x] = td.frequency_rows[x] = int16_t(td.B);
  draw_hline(0, td.B, screen_width - 1, 15);
  test_screen_pause.store(0, relaxed);
  time_display_drawing.store(0, relaxed);
  return true;
}

void time_display_release()
{
  delete[] td.scratch;
  delete[] td.table;
  delete[] td.permute;
  delete[] td.amplitude_rows;
  delete[] td.frequency_rows;
  td.scratch = td.table = nullptr;
  td.permute = nullptr;
  td.amplitude_rows = td.frequency_rows = nullptr;
  time_display_ring_size.store(0, relaxed);
  td.N = 0;
}

void time_display_loop()
{
  const int n = THREAD_POWT;
  show_margins.store(1, relaxed);
  // A failed start has allocated nothing, so this path needs no release.
  if (!time_display_start_up()) {
    // No ring to show: the thread only follows its commands.
    idle_thread_protocol(n);
    return;
  }
  while (!kill_requested()) {
    skip_to_newest();
    set_thread_status(n, THRSTAT_RUNNING);
    show_time_display_keys();
    while (thread_may_run(n)) {
      wait_wake_semaphore(n, SEM_NARROW);
      // The ring and the picture are the keys' while paused.
      time_display_drawing.store(1, std::memory_order_seq_cst);
      // Flag first, then the pause test, both sequentially consistent: either the keys see the
      // flag and wait, or this thread sees the pause and draws nothing.
      if (test_screen_pause.load(std::memory_order_seq_cst) != 0) {
        time_display_drawing.store(0, std::memory_order_seq_cst);
        skip_to_newest();
        continue;
      }
      while (thread_may_run(n) && ring_fill(fft1_ready_pos.load(std::memory_order_acquire),
                                            fft1_read_pos.load(relaxed), fft1_mask) > fft1_step + 1)
        time_display_back_fft();
      const int arrived = ring_fill(time_display_write_pos.load(relaxed), td.search_end, td.N - 1);
      // Trigger search and drawing wait for more than 1/25 second of new samples, 3840 at a speed
      // of 96000, instead of running on every wake-up.
      if (arrived > ui.rx_ad_speed / 25) {
        find_trigger();
        draw_time_display_now();
      }
      time_display_drawing.store(0, std::memory_order_seq_cst);
    }
    if (thread_command_of(n) != THRCMD_PAUSE || kill_requested()) break;
    set_thread_status(n, THRSTAT_PAUSED);
    // Transforms arriving during the pause are discarded, and the ring keeps the samples being
    // viewed.
    while (thread_command_of(n) == THRCMD_PAUSE && !kill_requested()) {
      wait_semaphore_timed(SEM_NARROW, worker_wait_ms);
      skip_to_newest();
    }
    if (!thread_may_run(n)) break;
  }
  time_display_release();
  end_thread(n);
}
