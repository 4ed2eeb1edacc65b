// The TX TEST display in the wide graph and its thread TxTe.
#include "graphs/txtest_graph.h"

#include <cstdint>

#include "frame/mouse.h"
#include "frame/ring.h"
#include "frame/run_cells.h"
#include "frame/screen.h"
#include "frame/services.h"
#include "frame/threads.h"
#include "graphs/screen_thread.h"
#include "graphs/wide_graph.h"
#include "graphs/wide_graph_draw.h"
#include "rxchain/dsp_threads.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"

// The spectrum line's row per screen column (array 7201 of the receive
// block); null outside TX TEST.
static int16_t* spectrum_line_rows() { return txtest_short[0]; }

// Rows of the column drawn last, before and after this pass, so that the
// next column joins it and erases what joined it before.
static int line_previous_old, line_previous_new;

// STAND-IN: the channels (count, bins and columns, the mixer's flat passband and cross-fades, power scale); only the spectrum line and the margin stamp start afresh
void txtest_setup()
{
  int16_t* rows = spectrum_line_rows();
  if (rows)
    for (int x = 0; x < screen_width; x++) rows[x] = int16_t(wg.ybottom - 1);
  ad_margin_stamp_level.store(3e38f, std::memory_order_relaxed);
}

static int graph_row(int height)
{
  int y = wg.ybottom - (height > 0 ? height : 0) - 1;
  if (y < wg.yborder + 1) y = wg.yborder + 1;
  if (y > wg.ybottom - 1) y = wg.ybottom - 1;
  return y;
}

static void column_segment(int x, int a, int b, bool erase)
{
  int lo = a < b ? a : b, hi = a < b ? b : a;
  if (lo < wg.yborder + 1) lo = wg.yborder + 1;
  if (hi > wg.ybottom - 1) hi = wg.ybottom - 1;
  for (int y = lo; y <= hi; y++) set_pixel(x, y, erase ? wide_row_background(y) : 15);
}

void draw_spectrum_line_column(int column, int height)
{
  int16_t* rows = spectrum_line_rows();
  if (!rows || column < 0 || column >= screen_width) return;
  int y = graph_row(height);
  int old = rows[column];
  column_segment(column, line_previous_old, old, true);
  column_segment(column, line_previous_new, y, false);
  rows[column] = int16_t(y);
  line_previous_old = old;
  line_previous_new = y;
}

// STAND-IN: the channel traces (mean, decayed and peak); only the spectrum line is drawn
void draw_txtest_spectrum()
{
  int16_t* rows = spectrum_line_rows();
  if (!rows || !wide_spectrum_sum) return;
  int x0 = wide_first_pixel.load(), last = wide_last_pixel.load();
  if (x0 < 0 || last > screen_width - 1) return;
  for (int x = x0; x < last; x++) {
    int colour;
    int h = wide_spectrum_height(x - x0, &colour);
    // The first column has no neighbour to join.
    if (x == x0) line_previous_old = rows[x], line_previous_new = graph_row(h);
    draw_spectrum_line_column(x, h);
  }
}

// ---- TxTe ------------------------------------------------------------------------------

static bool txte_paused() { return thread_command_of(THREAD_TXTE) == THRCMD_PAUSE && !kill_requested(); }

// Wdsp writes the waterfall lines and the power rows behind the display:
// it stands still while TxTe is paused. True when TxTe paused it.
static bool hold_wdsp()
{
  uint8_t running = THRCMD_RUN;
  if (!thread_command[THREAD_WDSP].compare_exchange_strong(running, THRCMD_PAUSE)) return false;
  wait_for_thread_status(THREAD_WDSP, THRSTAT_PAUSED, 25000, txte_paused);
  return true;
}

// Lets Wdsp go on unless someone stopped it meanwhile.
static void release_wdsp()
{
  uint8_t paused = THRCMD_PAUSE;
  thread_command[THREAD_WDSP].compare_exchange_strong(paused, THRCMD_RUN);
}

static void relayout()
{
  remember_wide_graph_rect();
  make_wide_graph(1);
}

// One first-FFT transform is taken when one is ready.
static void take_transform()
{
  if (fft1_step <= 0) return;
  int read = fft1_read_pos.load(std::memory_order_relaxed);
  if (ring_fill(fft1_ready_pos.load(std::memory_order_acquire), read, fft1_mask) < fft1_step) return;
  fft1_read_pos.store((read + fft1_step) & fft1_mask, std::memory_order_release);
}

// STAND-IN: the per-channel power measurement and its averages; without channels each pass takes one transform
void txtest_loop()
{
  const int n = THREAD_TXTE;
  // Read once: a restart that comes during a pause or just after the
  // layout that ends it is still served.
  int reset_seen = statistics_reset_count.load(std::memory_order_relaxed);
  for (;;) {
    if (!wait_for_screen_thread(n)) break;
    set_thread_status(n, THRSTAT_RUNNING);
    bool mouse_fault = false;
    while (thread_may_run(n)) {
      int reset = statistics_reset_count.load(std::memory_order_relaxed);
      if (reset != reset_seen) {
        reset_seen = reset;
        if (ad_margin_stamp_level.load(std::memory_order_relaxed) < 0.1f)
          ad_margin_stamp_level.store(3e38f, std::memory_order_relaxed);
        relayout();
      }
      wait_wake_semaphore(n, SEM_NARROW);
      take_transform();
      if (poll_mouse_press(n) < 0) {
        mouse_fault = true;
        break;
      }
    }
    if (mouse_fault || !txte_paused()) break;
    bool held = hold_wdsp();
    set_thread_status(n, THRSTAT_PAUSED);
    // Transforms that arrive while paused are dropped.
    while (txte_paused()) {
      sleep_microseconds(10000);
      fft1_read_pos.store(fft1_ready_pos.load(std::memory_order_acquire), std::memory_order_release);
    }
    if (held) release_wdsp();
    if (!thread_may_run(n)) break;
    // Running again before the layout, so that a new pause waits for it.
    set_thread_status(n, THRSTAT_RUNNING);
    sleep_microseconds(1000);
    relayout();
  }
  end_thread(n);
}
