// The delay and amplitude-margin status screens in the bottom left corner
// and the delay bookkeeping of the receive chain. The output ring is not
// counted yet: its delay is 0 until the output side is built.
#include "rxchain/status_screens.h"

#include "graphs/wide_graph.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "frame/fft_versions.h"
#include "frame/fonts/fonts.h"
#include "frame/mode_params.h"
#include "frame/ring.h"
#include "frame/screen.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "frame/userint.h"
#include "interference/blanker_state.h"
#include "io/portaudio_out.h"
#include "rxchain/baseband.h"
#include "rxchain/dsp_threads.h"
#include "rxchain/first_backward_fft.h"
#include "rxchain/first_fft.h"
#include "rxchain/output_resampler.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"
#include "rxchain/second_fft.h"
#include "rxchain/third_fft.h"

// Turns the backlog of each receive ring into seconds and paints two status screens that share the
// bottom left corner. An init function erases the other screen, clears its flag and draws the
// labels; the matching show function then writes numbers beside them. Both work out their rows
// upward from the last text row with the same conditions on the second FFT and the 16-bit
// versions, so a row moved in one must be moved in the other. The delays are recomputed on each
// refresh of the delay screen, and the margins come from peaks that accumulate until they are
// cleared.
std::atomic<float> output_buffer_delay;
std::atomic<float> measured_output_rate{-1.0f};

// ad_peak is the input path's: it restarts the peaks itself when the
// statistics count changes, before it takes the next block. Clearing them
// here as well, after that block, would leave its readers nothing.
void clear_amplitude_peaks()
{
  for (int c = 0; c < 2; c++) {
    timf2_weak_peak[c].store(0, std::memory_order_relaxed);
    timf2_strong_peak[c].store(0, std::memory_order_relaxed);
    fft2_peak[c].store(0, std::memory_order_relaxed);
  }
  for (auto& m : fft1back_margins) m.store(0, std::memory_order_relaxed);
}

void timf1_fill_seconds()
{
  // The two rate checks also keep the division below from dividing by zero before the input is set
  // up.
  if (file_input_state.load(std::memory_order_relaxed) >= 2 || snd[RXAD].framesize <= 0 ||
      ui.rx_ad_speed <= 0) {
    timf1_delay = 0;
    return;
  }
  int fill = ring_fill(timf1_write_pos.load(std::memory_order_relaxed),
                       timf1_read_pos.load(std::memory_order_relaxed), timf1_mask);
  // Fill over framesize gives frames, and frames over the sampling speed give seconds: a fill of
  // 19200 with a framesize of 4 is 4800 frames, or 0.1 s at 48000 Hz.
  timf1_delay = float(fill) / float(snd[RXAD].framesize) / float(ui.rx_ad_speed);
}

void timf2_fill_seconds()
{
  int t2 = ring_fill(timf2_write_pos.load(std::memory_order_relaxed),
                     timf2_read_pos.load(std::memory_order_relaxed), timf2_mask);
  // The fill is measured in fft1 transforms, fractions included, and each stands for
  // fft1_transform_time seconds.
  timf2_delay = timf2_fft1_step > 0 ? float(t2) / float(timf2_fft1_step) * fft1_transform_time : 0;
  // These are transform numbers, not float positions, so the fill is already a count of
  // transforms.
  int f2 = ring_fill(fft2_newest_no.load(std::memory_order_relaxed),
                     fft2_read_no.load(std::memory_order_relaxed), fft2_no_mask);
  fft2_delay = float(f2) * fft2_transform_time;
}

// With no signal selected the later stages hold nothing that is heard.
static void no_signal_delays(float total)
{
  // Zeroed so that values from an earlier selection do not stay on the screen. The caller passes
  // the total of the stages it has counted so far.
  timf3_delay = fft3_delay = baseband_delay = 0;
  output_buffer_delay = da_delay = 0;
  total_delay.store(total, std::memory_order_relaxed);
}

void compute_buffer_delays()
{
  timf1_fill_seconds();
  float total = timf1_delay;
  // A negative frequency in the first mixer channel means that no signal is selected.
  bool signal = mix1_channel_freq[0].load(std::memory_order_relaxed) >= 0;
  // The integer division counts whole fft1 steps only; a partly written step adds nothing.
  int fft1_backlog = fft1_step > 0 ? ring_fill(fft1_write_pos.load(std::memory_order_relaxed),
                                               fft1_read_pos.load(std::memory_order_relaxed), fft1_mask) /
                                         fft1_step
                                   : 0;
  if (genparm.enable_second_fft) {
    fft1_delay = float(fft1_backlog) * fft1_transform_time;
    total += fft1_delay;
    if (!signal) {
      timf2_delay = fft2_delay = 0;
      no_signal_delays(total);
      return;
    }
    timf2_fill_seconds();
    total += timf2_delay + fft2_delay;
  } else {
    if (!signal) {
      fft1_delay = 0;
      no_signal_delays(total);
      return;
    }
    // In this mode the backlog is taken from the transform numbers instead, replacing the count
    // made from the buffer positions above.
    if (genparm.enable_afc_spur_decode != 0)
      fft1_backlog = ring_fill(fft1_write_no.load(std::memory_order_relaxed),
                               fft1_read_no.load(std::memory_order_relaxed), fft1_no_mask);
    fft1_delay = float(fft1_backlog) * fft1_transform_time;
    total += fft1_delay;
  }
  // The fallback of 1 only prevents a division by zero while the timf3 rate is not set.
  float t3 = timf3_sampling_speed > 0 ? timf3_sampling_speed : 1;
  int t3_points = rf_floats > 0 ? ring_fill(timf3_write_pos.load(std::memory_order_relaxed),
                                            timf3_read_pos.load(std::memory_order_relaxed), timf3_mask) /
                                      rf_floats
                                : 0;
  timf3_delay = float(t3_points) / t3;
  int f3 = fft3_slot_size > 0 ? ring_fill(fft3_write_pos.load(std::memory_order_relaxed),
                                          fft3_read_pos.load(std::memory_order_relaxed), fft3_mask) /
                                    fft3_slot_size
                              : 0;
  // Each step moves timf3 on by fft3_new_points, not by a whole transform, so only the new points
  // count as time. Three waiting steps of 32 new points at 8000 Hz are 96 points, or 0.012 s.
  fft3_delay = float(f3) * float(fft3_new_points) / t3;
  int bb =
      baseband_write_pos.load(std::memory_order_relaxed) - baseband_read_pos.load(std::memory_order_relaxed);
  // The write position has wrapped past the end while the read position has not: with a size of
  // 8192, write 100 and read 8000 give -7900, hence 292 waiting points.
  if (bb < 0) bb += baseband_size;
  baseband_sample_count.store(float(bb), std::memory_order_relaxed);
  baseband_delay = baseband_sampling_speed > 0 ? float(bb) / baseband_sampling_speed : 0;
  float rate = genparm.output_sampling_speed > 0 ? float(genparm.output_sampling_speed) : 1.0f;
  // The resampled audio in the output ring, ahead of the device.
  const int frame_bytes = rx_da_channels * rx_da_bytes;
  // A mask of 0 means the output ring has no size yet, so it counts as empty.
  int out_bytes = rx_output_mask > 0 ? ring_fill(rx_output_write_pos.load(std::memory_order_relaxed),
                                                 rx_output_read_pos.load(std::memory_order_relaxed), rx_output_mask)
                                     : 0;
  output_buffer_delay = frame_bytes > 0 ? float(out_bytes) / float(frame_bytes) / rate : 0.0f;
  total += fft3_delay + output_buffer_delay + timf3_delay + baseband_delay;
  // The queue counts only while the output thread runs. Otherwise the smallest fill goes back to
  // buffer_frames, so that the minimum of an earlier run does not carry over into the next one.
  if (thread_status[THREAD_RXDA].load(std::memory_order_relaxed) == THRSTAT_RUNNING) {
    update_sound_buffer_record(RXDA);
    da_delay = float(snd[RXDA].queued_frames.load(std::memory_order_relaxed)) / rate;
  } else {
    da_delay = 0;
    snd[RXDA].min_queued_frames.store(snd[RXDA].buffer_frames, std::memory_order_relaxed);
  }
  total += da_delay;
  // The sum is built in a local variable and stored once, so another thread never reads a
  // half-added total.
  total_delay.store(total, std::memory_order_relaxed);
}

// ---- screen areas ----------------------------------------------------------------
namespace {

int last_row() { return text_grid.last_row; }

// Fills whole text rows from the left edge, first_row to last inclusive, clipped to the screen.
// With a line height of 16, rows 34 to 40 start at y 545 and are 112 high; on a screen 656 high
// that is cut to 111.
void fill_rows(int columns, int first_row, int last, int colour)
{
  if (screen_buffer == nullptr || first_row > last) return;
  // Done before the height is computed, so rows above the screen do not add to it.
  if (first_row < 0) first_row = 0;
  int x = 0, y = first_row * text_grid.line_height + 1;
  int w = columns * text_grid.advance;
  if (w > screen_width) w = screen_width;
  int h = (last - first_row + 1) * text_grid.line_height;
  if (y + h > screen_height) h = screen_height - y;
  if (w > 0 && h > 0) fill_box(x, y, w, h, colour);
}

bool second_fft() { return genparm.enable_second_fft != 0; }
// The range check comes before the table access; a version number outside the table counts as not
// 16-bit.
bool version_16bit(int row) { return row >= 0 && row < fft_version_count && fft_version_table[row].mmx == 1; }

// Distance in dB below 32768: a peak of 16384 gives 6.02. Peaks below 1 count as 1, which avoids
// the logarithm of 0 and caps the margin at 90.31.
double margin_db(double peak) { return -20.0 * std::log10((peak > 1 ? peak : 1) / 32768.0); }

void show_number(int column, int row, const char* format, double v, size_t cut)
{
  char text[32];
  snprintf(text, sizeof text, format, v);
  // Cuts characters without rounding, and a cut of 0 means no limit. With "%1.3f " and a cut of 5,
  // 12.3456 prints as 12.34, which keeps a left-hand value starting at column 6 clear of the label
  // at column 13.
  if (cut > 0 && strlen(text) > cut) text[cut] = 0;
  show_text_at_cell(column, row, text);
}

}  // namespace

// Seven rows are the tallest layout: with the second FFT the title lands on last_row() - 6.
void clear_delay_area(int colour) { fill_rows(26, last_row() - 6, last_row(), colour); }
// Eight rows are the tallest layout: when both 16-bit versions are in use the title lands on
// last_row() - 7.
void clear_margin_area(int colour) { fill_rows(28, last_row() - 7, last_row(), colour); }

void init_delay_screen()
{
  int r = last_row();
  // The margin area overlaps the delay area and is larger, so it must be erased first; erasing it
  // later would wipe the new background.
  if (show_margins.load(std::memory_order_relaxed)) clear_margin_area(0);
  bool on = show_delays.load(std::memory_order_relaxed) != 0;
  clear_delay_area(on ? 38 : 0);
  // The rate lines above the area.
  fill_rows(40, r - 8, r - 7, 0);
  // The run monitor's per-thread labels in the bottom rows.
  int column = 30, row = r;
  for (int n = 0; n < thread_count; n++) {
    if (thread_command[n].load(std::memory_order_relaxed) == THRCMD_IDLE) continue;
    // Slots are 11 columns wide and continue on the row above when the line is full. With
    // last_column 79 they start at 30, 41, 52 and 63; the next would end past the edge, so it goes
    // back to column 30 one row up.
    if (column + 11 > text_grid.last_column + 1) {
      column = 30;
      row--;
    }
    show_text_at_cell(column, row, "          ");
    column += 11;
  }
  // Cleared even when the delay screen is being switched off, so the two screens are never both on
  // after this call.
  show_margins.store(0, std::memory_order_relaxed);
  if (!on) return;
  show_text_at_cell(14, r, "Tot");
  show_text_at_cell(2, r - 1, "Raw");
  show_text_at_cell(13, r - 1, "fft1");
  // s is the row of the topmost FFT line. Without the second FFT the rows above it all sit one
  // lower, and show_delay_times follows the same shift with h.
  int s = r - 1;
  if (second_fft()) {
    show_text_at_cell(0, r - 2, "timf2");
    show_text_at_cell(13, r - 2, "fft2");
    s = r - 2;
  }
  show_text_at_cell(0, s - 1, "timf3");
  show_text_at_cell(13, s - 1, "fft3");
  show_text_at_cell(0, s - 2, "baseb");
  show_text_at_cell(14, s - 2, "buf");
  show_text_at_cell(0, s - 3, "D/A");
  show_text_at_cell(14, s - 3, "MIN");
  show_text_at_cell(6, s - 4, "Delay times");
}

void init_margin_screen()
{
  int r = last_row();
  if (show_delays.load(std::memory_order_relaxed)) clear_delay_area(0);
  bool on = show_margins.load(std::memory_order_relaxed) != 0;
  clear_margin_area(on ? 38 : 0);
  show_delays.store(0, std::memory_order_relaxed);
  if (!on) return;
  if (second_fft()) show_text_at_cell(14, r, "Floor");
  show_text_at_cell(0, r - 1, "A/D");
  // b is the highest row used so far. Optional groups move it up, so the title always sits
  // directly above the last label.
  int b = r - 1;
  if (second_fft()) {
    if (version_16bit(fft2_version_no)) {
      show_text_at_cell(4, r - 2, "fft2");
      b = r - 2;
    }
    if (version_16bit(fft1back_version_no)) {
      show_text_at_cell(0, b - 1, "timf2 Wk");
      show_text_at_cell(0, b - 2, "timf2 St");
      show_text_at_cell(2, b - 3, "fft1 Wk");
      show_text_at_cell(2, b - 4, "fft1 St");
      b -= 4;
    }
  }
  show_text_at_cell(0, b - 1, "Amplitude margins (dB)");
}

void show_delay_times()
{
  float m = measured_input_rate.load(std::memory_order_relaxed);
  int n = ui.rx_ad_speed;
  // Warns when the measured rate is more than 1% off: for a nominal 48000 Hz, below 47520 or above
  // 48480. A rate of 0 or less is taken as not measured.
  if (m > 0 && (m > 1.01f * float(n) || m < 0.99f * float(n))) {
    char text[64];
    snprintf(text, sizeof text, "RX A/D SPEED ERROR: %dHz (nominal %dHz)", int(m), n);
    wide_graph_message(text, 1);
  }
  if (!show_delays.load(std::memory_order_relaxed)) return;
  compute_buffer_delays();
  int r = last_row();
  show_number(19, r, "%1.3f ", total_delay.load(std::memory_order_relaxed), 0);
  show_number(6, r - 1, "%1.3f ", timf1_delay, 5);
  show_number(19, r - 1, "%1.3f", fft1_delay, 0);
  int h = r - 1;
  if (second_fft()) {
    show_number(6, r - 2, "%1.3f ", timf2_delay, 5);
    show_number(19, r - 2, "%1.3f ", fft2_delay, 0);
    h = r - 2;
  }
  float rate = genparm.output_sampling_speed > 0 ? float(genparm.output_sampling_speed) : 1.0f;
  // PortAudio's callback keeps its own smallest fill, in bytes.
  const int frame_bytes = std::max(1, rx_da_channels * rx_da_bytes);
  // Both branches give frames: the callback's fill is divided by the frame size, while
  // min_queued_frames is already a frame count. The result, limited to 0 or more, becomes seconds
  // in the MIN field.
  double queued = (ui.native_alsa & 4) ? double(rx_output_min_fill.load(std::memory_order_relaxed)) / frame_bytes
                                       : double(snd[RXDA].min_queued_frames.load(std::memory_order_relaxed));
  if (queued < 0) queued = 0;
  show_number(6, h - 1, "%1.3f ", timf3_delay, 5);
  show_number(19, h - 1, "%1.3f ", fft3_delay, 5);
  show_number(6, h - 2, "%1.3f ", baseband_delay, 5);
  show_number(19, h - 2, "%1.3f ", output_buffer_delay, 5);
  show_number(6, h - 3, "%1.3f ", da_delay, 5);
  show_number(19, h - 3, "%1.3f ", queued / rate, 5);
  float out = measured_output_rate.load(std::memory_order_relaxed);
  char text[64];
  // The rate starts at -1, so this line stays blank until the output has been measured.
  if (out > 0) {
    snprintf(text, sizeof text, "D/A:%dHz ", int(out));
    show_text_at_cell(14, r - 8, text);
    snprintf(text, sizeof text, "A/D:%dHz ", m > 0 ? int(m) : 0);
    show_text_at_cell(0, r - 8, text);
  }
  snprintf(text, sizeof text, "DMA:  A/D:%.0f Hz   D/A:%.0f Hz     ", double(snd[RXAD].interrupt_rate),
           double(snd[RXDA].interrupt_rate));
  show_text_at_cell(0, r - 7, text);
}

void show_amplitude_margins()
{
  if (!show_margins.load(std::memory_order_relaxed)) return;
  int r = last_row();
  if (second_fft()) {
    float floor = sellim_noise_floor.load(std::memory_order_relaxed);
    // Shows the square root of the noise floor; negative values count as 0 so that the root stays
    // defined.
    show_number(20, r, "%6.2f  ", std::sqrt(floor > 0 ? floor : 0), 0);
  }
  // Up to four converter channels fit, at columns 5, 11, 17 and 23.
  for (int i = 0; i < ui.rx_ad_channels && i < 4; i++)
    show_number(5 + 6 * i, r - 1, "%2.2f ", margin_db(ad_peak[i].load(std::memory_order_relaxed)), 0);
  if (!second_fft()) return;
  // b takes the same steps as in init_margin_screen, which keeps each number on the row of its
  // label.
  int b = r - 1;
  int R = ui.rx_rf_channels == 2 ? 2 : 1;
  if (version_16bit(fft2_version_no)) {
    for (int c = 0; c < R; c++)
      show_number(10 + 6 * c, r - 2, "%2.2f ", margin_db(fft2_peak[c].load(std::memory_order_relaxed)), 0);
    b = r - 2;
  }
  if (version_16bit(fft1back_version_no)) {
    for (int c = 0; c < R; c++) {
      int col = 10 + 6 * c;
      show_number(col, b - 1, "%2.2f ", margin_db(timf2_weak_peak[c].load(std::memory_order_relaxed)), 0);
      show_number(col, b - 2, "%2.2f ", margin_db(timf2_strong_peak[c].load(std::memory_order_relaxed)), 0);
      // fft1back_margins holds a weak and strong pair per channel: channel 0 uses elements 0 and
      // 1, channel 1 uses 2 and 3.
      show_number(col, b - 3, "%2.2f ", margin_db(fft1back_margins[2 * c].load(std::memory_order_relaxed)),
                  0);
      show_number(col, b - 4, "%2.2f ",
                  margin_db(fft1back_margins[2 * c + 1].load(std::memory_order_relaxed)), 0);
    }
  }
}
