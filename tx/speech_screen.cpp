// The speech-processor set-up screen: the SSB processor runs live with the
// microphone while its settings are edited, with level bars, peak-to-mean
// ratios and spectra.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "frame/errors.h"
#include "frame/graph_window.h"
#include "frame/key_codes.h"
#include "frame/mode_params.h"
#include "frame/ring.h"
#include "frame/screen.h"
#include "frame/services.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "frame/userint.h"
#include "io/converter_units.h"
#include "io/wave_audio.h"
#include "rxchain/fft/fft_kernels.h"
#include "rxchain/receive_sizes.h"
#include "tx/tx_core.h"
#include "tx/tx_params.h"
#include "tx/tx_screens.h"
#include "tx/tx_setup.h"
#include "tx/tx_speech_screen.h"
#include "tx/tx_ssb.h"

// The screen alternates between a running and a stopped state. A start limits the settings, sets
// up the SSB chain, allocates the traces and launches the input thread; after that each pass takes
// one microphone block through gate, AGC and clipper, then runs ALC on whatever is waiting. The
// levels met on the way go into value_rings at a shared ring_index, and the bars and ratios are
// drawn from them. A key that changes anything but the spectrum scale stops the processing, is
// acted on, and leads to a full new start, so new settings take effect through the normal set-up.
float speech_spectrum_scale = 0.1f;
int spectrum_base;
int screen_pass_count;
int16_t* spectrum_traces;
int spectrum_trace_points;

namespace {
// Tied to the factor 0.03125 (1/32) in speech_ratio and to the wrap after 31 in screen_pass; the
// three must change together.
constexpr int ring_length = 32;
enum ring_name : int {
  ring_soundcard,
  ring_rf1,
  ring_clip_mean,
  ring_clip_largest,
  ring_alc_mean,
  ring_alc_largest,
  ring_apply_mean,
  ring_apply_largest,
  ring_count
};
float value_rings[ring_count][ring_length];
int ring_index;
// Length in pixels last drawn for each bar, or -1 when the bar has just been painted empty.
int last_bar[6];
// Position of the page's key in "MQADC": 0 for M up to 4 for C.
int page;

// The means start at 90 and the largest values at 0, so the mean is not below the largest and
// speech_ratio gives 99 until real values have replaced enough of them.
void clear_value_rings()
{
  for (int r = 0; r < ring_count; r++) {
    const bool mean = r == ring_clip_mean || r == ring_alc_mean || r == ring_apply_mean;
    for (float& v : value_rings[r]) v = mean ? 90.0f : 0.0f;
  }
  ring_index = 0;
  for (int& b : last_bar) b = -1;
}

float ring_largest(int r) { return *std::max_element(value_rings[r], value_rings[r] + ring_length); }

float ring_sum(int r)
{
  float s = 0;
  for (float v : value_rings[r]) s += v;
  return s;
}

// First column to the right of the bars, which start at column 16 and are 256 pixels wide. With
// 8-pixel characters a bar ends at column 48 and the text starts at 32 + 18 = 50.
int text_column() { return 256 / text_grid.advance + 18; }

// The format must take exactly one double. The blanks that end the callers' formats wipe what a
// longer earlier number left behind.
void show_at(int column, int row, const char* format, double v)
{
  char t[40];
  snprintf(t, sizeof t, format, v);
  show_text_at_cell(column, row, t);
}

void show_ratio(int largest_ring, int mean_ring, int row)
{
  show_at(text_column() + 10, row, "[%.1f]  ", speech_ratio(ring_largest(largest_ring), ring_sum(mean_ring)));
}

// The bar of row r (rows 9, 11, ... 19 are bars 0..5).
void bar(int row, float value)
{
  // The row gives the bar's index, row 13 being bar 2. The old length is passed along so that only
  // the difference is painted, and it must be stored afterwards for the next call.
  int v = int(value);
  v = std::clamp(v, 0, 256);
  const int b = (row - 9) / 2;
  draw_level_bar(16, row, last_bar[b], v);
  last_bar[b] = v;
}

void free_traces()
{
  // Deleting a null pointer does nothing, so repeated calls are allowed; the null also makes
  // draw_tx_spectrum return early.
  delete[] spectrum_traces;
  spectrum_traces = nullptr;
}

// Installed as refilter_spectrum_hook while the screen is open. It draws in the same fifteenth
// pass as trace 0, so the two curves belong together.
void refilter_trace(const float* block)
{
  if (screen_pass_count == 15) draw_tx_spectrum(block, 0, 1, speech_size);
}

// Runs at each start, so values from a file and typed ones meet the same limits. These can be
// narrower than those of the entry: 'L' accepts 1, which becomes 50 here.
void clamp_settings()
{
  tx_ssb_settings& s = txssb;
  s.lowest_freq = std::clamp(s.lowest_freq, 50, 3000);
  s.highest_freq = std::clamp(s.highest_freq, 1000, 8000);
  s.slope = std::clamp(s.slope, -50, 50);
  s.bass = std::clamp(s.bass, -50, 50);
  s.treble = std::clamp(s.treble, -50, 50);
  s.mic_f_threshold = std::clamp(s.mic_f_threshold, 0, 120);
  s.mic_t_threshold = std::clamp(s.mic_t_threshold, 0, 120);
  s.mic_gain = std::clamp(s.mic_gain, 0, 120);
  s.mic_agc_time = std::clamp(s.mic_agc_time, 0, 1000);
  s.mic_out_gain = std::clamp(s.mic_out_gain, 0, 80);
  s.rf1_gain = std::clamp(s.rf1_gain, -50, 120);
}

void show_page()
{
  set_text_color(7);
  clear_text_lines(0, 5);
  char t[160];
  switch (page) {
    case 0:
      show_text_at_cell(0, 0, "Verify AF clip level, (some device drivers give too few bits)");
      show_text_at_cell(0, 1, "Use mixer program to set volume for the AF to never reach");
      show_text_at_cell(0, 2, "its maximum during normal operation.");
      show_text_at_cell(0, 3, "Press 'L' or 'H' to change cut-off frequencies,'F','B' or 'T'");
      show_text_at_cell(0, 4, "for slope, bass or treble to change frequency response.");
      // The cut-off frequencies come from the bin numbers in use, not from the typed settings, so
      // they show the rounding to whole bins.
      snprintf(t, sizeof t, "Low %.0f Hz  High %.0f Hz   Slope %d dB/kHz   Bass %d dB  Treble %d dB",
               passband_low_bin * double(mic_bin_width), passband_high_bin * double(mic_bin_width),
               int(txssb.slope), int(txssb.bass), int(txssb.treble));
      show_text_at_cell(0, 5, t);
      break;
    case 1:
      show_text_at_cell(0, 0, "Press 'F' to set frequency domain threshold or");
      show_text_at_cell(0, 1, "Press 'T' to set time domain threshold for signal");
      show_text_at_cell(0, 2, "to become muted when only background noise is present.");
      snprintf(t, sizeof t, "Thresholds:  F=%d dB   T=%d dB", int(txssb.mic_f_threshold),
               int(txssb.mic_t_threshold));
      show_text_at_cell(0, 3, t);
      break;
    case 2:
      show_text_at_cell(0, 0, "Press 'V' to set mic volume for suitable AGC action");
      show_text_at_cell(0, 1, "or 'T' to set decay time constant");
      snprintf(t, sizeof t, "Vol=%d dB   T=%.2f sek", int(txssb.mic_gain), txssb.mic_agc_time * 0.01);
      show_text_at_cell(0, 2, t);
      break;
    case 3:
      show_text_at_cell(0, 0, "Press 'B' to set gain for some AGC action");
      snprintf(t, sizeof t, "Gain=%d dB", int(txssb.mic_out_gain));
      show_text_at_cell(0, 2, t);
      break;
    default:
      show_text_at_cell(0, 0, "Press 'B' to set RF1 gain for desired clip level.");
      show_text_at_cell(0, 1, "Bar range is 0 to 30 dB");
      snprintf(t, sizeof t, "RF1 gain=%d dB", int(txssb.rf1_gain));
      show_text_at_cell(0, 2, t);
      break;
  }
}

// The column is where typing begins and has to lie beyond the prompt: "Low:" fills columns 0 to 3
// and its entry starts at 5.
int entry(const char* prompt, int column, int length, int lo, int hi)
{
  show_text_at_cell(0, 21, prompt);
  return enter_integer(column, 21, length, lo, hi);
}

// A page's own key: true when it was one.
bool page_key(int key)
{
  // Page and key are joined in one number, so a letter can mean something else on each page: 'T'
  // is 84 on page 0 (treble), 340 on page 1 (time threshold) and 596 on page 2 (time constant).
  switch (page * 256 + key) {
    case 0 * 256 + 'L': txssb.lowest_freq = entry("Low:", 5, 4, 1, 3000); return true;
    case 0 * 256 + 'H': txssb.highest_freq = entry("High:", 6, 5, 1000, ui.tx_ad_speed / 2); return true;
    case 0 * 256 + 'F': txssb.slope = entry("Slope:", 7, 4, -50, 50); return true;
    case 0 * 256 + 'B': txssb.bass = entry("Bass:", 6, 4, -50, 50); return true;
    case 0 * 256 + 'T': txssb.treble = entry("Treble:", 8, 4, -50, 50); return true;
    case 1 * 256 + 'F': txssb.mic_f_threshold = entry("Freq domain:", 13, 3, 0, 120); return true;
    case 1 * 256 + 'T': txssb.mic_t_threshold = entry("Time domain:", 13, 3, 0, 120); return true;
    case 2 * 256 + 'V': txssb.mic_gain = entry("Volume:", 8, 3, 0, 120); return true;
    case 2 * 256 + 'T': {
      show_text_at_cell(0, 21, "Time constant:");
      // Typed in seconds and kept in hundredths: 0.25 is stored as 25, and show_page multiplies by
      // 0.01 again.
      txssb.mic_agc_time = int(enter_float(15, 21, 6, 0, 1000) * 100);
      return true;
    }
    case 3 * 256 + 'B': txssb.mic_out_gain = entry("Gain:", 15, 2, 0, 80); return true;
    case 4 * 256 + 'B': txssb.rf1_gain = entry("Clipper gain:", 15, 3, -50, 120); return true;
    default: return false;
  }
}

// The start: false when the screen must leave.
bool start_processing()
{
  screen_pass_count = 0;
  clamp_settings();
  init_ssb_transmit();
  if (kill_requested() || txmem_handle == nullptr) return false;
  // All three traces share one array, with trace t at t * spectrum_trace_points, so the spacing is
  // that of the longest block. The sizes are read after init_ssb_transmit for this reason.
  spectrum_trace_points = std::max(tx_input_block_frames, std::max(alc_size, output_size));
  free_traces();
  spectrum_traces = new (std::nothrow) int16_t[size_t(3 * spectrum_trace_points)];
  if (spectrum_traces == nullptr) {
    tvkerr(778543);
    return false;
  }
  // The bottom screen line is a valid position for the first erasing pass of draw_tx_spectrum,
  // which runs before any curve exists.
  for (int i = 0; i < 3 * spectrum_trace_points; i++) spectrum_traces[i] = int16_t(screen_height - 1);
  tx_output_start_hook();
  speech_spectrum_scale = 0.1f;
  // Keeps the curves below the first 22 text rows. With 768 lines and 16-pixel rows the base is
  // 416, and the highest point a curve reaches is 768 - 1 - 416 = 351.
  spectrum_base = screen_height - 22 * text_grid.line_height;
  sleep_microseconds(50000);
  launch_worker_thread(THREAD_TXAD);
  clear_value_rings();
  screen_clear();
  mic_peak = 0;
  set_text_color(14);
  char t[160], name[32];
  make_tx_processor_file_name(name, sizeof name);
  snprintf(t, sizeof t, "Press 'S' to save %s, 'R' to read.  '+' or '-' to change file no.", name);
  show_text_at_cell(0, 7, t);
  show_text_at_cell(0, 8, "Arrow up/down to change spectrum scale.");
  show_text_at_cell(0, 9, "'M' =");
  show_text_at_cell(0, 11, "'Q' =");
  show_text_at_cell(0, 13, "'A' =");
  show_text_at_cell(0, 15, "'D' =");
  show_text_at_cell(0, 17, "'C' =");
  set_text_color(7);
  static const char* const labels[6] = {"Soundcard", "Mute", "MIC AGC", "RF1 AGC", "RF clip", "ALC"};
  for (int i = 0; i < 6; i++) {
    show_text_at_cell(6, 9 + 2 * i, labels[i]);
    // A negative new value paints the whole bar empty, which matches the -1 that clear_value_rings
    // put in last_bar.
    draw_level_bar(16, 9 + 2 * i, -1, -1);
  }
  show_page();
  // A failed wait still returns true, because the caller's loop tests kill_requested before its
  // first pass.
  if (!screen_wait_tx_block()) return true;
  // Ten times the reader jumps to the writer and waits for it to move, so that what arrives while
  // the input starts up is thrown away.
  for (int i = 0; i < 10; i++) {
    tx_mic.fft_read.store(tx_mic.fft_write.load(std::memory_order_acquire), std::memory_order_release);
    const int w = tx_mic.fft_read.load(std::memory_order_relaxed);
    while (tx_mic.fft_write.load(std::memory_order_acquire) == w)
      if (!screen_wait_tx_block()) return true;
  }
  // Starts one block behind the writer: speech_size complex values are 2 * speech_size floats. The
  // mask wraps a negative difference, so writer 0 with size 1024 and mask 16383 gives 14336.
  tx_mic.fft_read.store(
      (tx_mic.fft_write.load(std::memory_order_acquire) - 2 * speech_size) & tx_mic.fft_mask,
      std::memory_order_release);
  follow_mic_drops();
  return true;
}

// Also runs after a start that gave up midway, when the traces may not have been allocated.
void stop_processing()
{
  stop_tx_screen_processing();
  free_traces();
}

// One pass of the processing with its displays.
void screen_pass()
{
  // Counts 1 to 15 and round again; spectra are drawn only at 15, which spares the other passes
  // the line drawing.
  if (++screen_pass_count > 15) screen_pass_count = 1;
  // Advanced once at the top, so the levels of one pass land in the same slot of each ring.
  if (++ring_index > 31) ring_index = 0;
  const int T = text_column();
  set_text_color(7);
  // 32-bit peaks are brought to the 16-bit scale, so 32768 is full scale for both formats. A peak
  // of 16384 shows -6.0dB and a bar of 128 pixels.
  float v = ui.tx_ad_bytes == 2 ? float(mic_peak) : float(mic_peak) / 65536;
  value_rings[ring_soundcard][ring_index] = v;
  show_at(T, 9, "%.1fdB  ", 20 * log10(std::max(ring_largest(ring_soundcard), 1e-30f) / 32768));
  bar(9, v / 128);
  // The held peak fades by 5 percent a pass, while the number beside the bar remembers the largest
  // of 32 slots.
  mic_peak = int(0.95 * mic_peak);
  screen_flush();
  if (!screen_wait_tx_block()) return;
  follow_mic_drops();
  if (tx_mic.fft_read.load(std::memory_order_relaxed) == tx_mic.fft_write.load(std::memory_order_acquire))
    return;
  mic_gate_t = gate_t_threshold;
  // The gain's distance from 1 shrinks by the decay factor: with 0.9, a gain of 0.5 becomes 0.55.
  // This comes before the next line, since the frequency gate follows the gain, squared because it
  // is compared with power.
  mic_agc_gain = 1 + mic_agc_decay * (mic_agc_gain - 1);
  mic_gate_f = mic_agc_gain * mic_agc_gain * gate_f_threshold;
  float* block = tx_mic.fft + tx_mic.fft_read.load(std::memory_order_relaxed);
  if (screen_pass_count == 15) draw_tx_spectrum(block, mic_gate_f, 0, speech_size);
  float sum;
  const int kept = mic_noise_gate(&sum);
  if (kept > 0) {
    mic_agc(&sum);
    // Four blanks cover an earlier "MUTE".
    show_text_at_cell(T, 11, "    ");
  } else {
    set_text_color(15);
    show_text_at_cell(T, 11, "MUTE");
    set_text_color(7);
  }
  // Share of the passband bins that passed the gate: 50 of 200 gives 64 pixels.
  bar(11, float(kept) * 256 / (passband_high_bin + 1 - passband_low_bin));
  show_at(T, 13, "%.1fdB  ", 20 * log10(mic_agc_gain));
  // The number above shows the gain before this limit. At 0.1 the bar is exactly full, 256 pixels
  // for 20 dB, and the limited gain is also what the next pass decays from.
  if (mic_agc_gain < 0.1f) mic_agc_gain = 0.1f;
  bar(13, -256 * log10f(mic_agc_gain));
  float rf1 = 0;
  const float gain = speech_clip_gain(kept, &rf1);
  if (kept > 0) yield_cpu();
  value_rings[ring_rf1][ring_index] = rf1;
  // A factor of 1 to 10 spans the bar, so 2 gives 77 pixels. Zero is kept away from the logarithm.
  bar(15, rf1 > 0 ? std::max(0.0f, 256 * log10f(std::min(rf1, 10.0f))) : 0);
  show_at(T, 15, "%.1fdB  ", 20 * log10(std::max(ring_largest(ring_rf1), 1e-30f)));
  float largest;
  rf_clipper(gain, &largest, &sum);
  value_rings[ring_clip_mean][ring_index] = sum / (speech_size / 2);
  value_rings[ring_clip_largest][ring_index] = largest;
  show_ratio(ring_clip_largest, ring_clip_mean, 13);
  const float cl = ring_largest(ring_clip_largest);
  show_at(T, 17, "%.1fdB  ", cl > 1 ? 10 * log10(cl) : 0.0);
  // 85.33 is 256 / 3, so three decades of power, 30 dB, fill the bar; a largest value of 10 gives
  // 85 pixels.
  bar(17, largest > 0 ? std::max(0.0f, 85.33f * log10f(std::min(largest, 1000.0f))) : 0);
  refilter_clipped();
  // With the output queue within two blocks of full, the clipped data stays in its ring and a
  // later pass works it off in the loops below.
  if (tx_output_queued() >= snd[TXDA].buffer_frames - 2 * snd[TXDA].block_frames) return;
  while (tx_clip.fft_read != tx_clip.fft_write) {
    float l = alc_envelope(&sum);
    yield_cpu();
    value_rings[ring_alc_mean][ring_index] = sum / (alc_size / 2);
    value_rings[ring_alc_largest][ring_index] = l;
    show_ratio(ring_alc_largest, ring_alc_mean, 17);
    // Full from about 3.16 upwards, where 2 * log10 reaches 1; a value of 2 gives 154 pixels.
    bar(19, l > 1 ? 256 * std::min(2 * log10f(l), 1.0f) : 0);
  }
  // Gain is applied only while the write position is at least three alc_size ahead. The mask makes
  // the distance right across the wrap: write 100 and apply 16000 with mask 16383 are 484 apart.
  while (((alc_write_position - alc_apply_position) & alctimf_mask) >= 3 * alc_size) {
    float l = alc_apply(&sum);
    value_rings[ring_apply_mean][ring_index] = sum / (alc_size / 2);
    value_rings[ring_apply_largest][ring_index] = l;
    show_ratio(ring_apply_largest, ring_apply_mean, 19);
  }
  start_tx_output();
}
}  // namespace

// Peak-to-mean ratio in dB from the sum of a whole ring: largest 4 and sum 32 give a mean of 1 and
// 6.0 dB. Silence, NaN or a mean not below the largest gives 99; the negated comparisons are what
// catch NaN.
float speech_ratio(float largest, float mean_sum)
{
  const float mean = mean_sum * 0.03125f;
  if (!(mean > 1e-9f) || !(mean < largest)) return 99;
  return 10 * log10f(largest / mean);
}

// Paints only what changed: from 100 to 140 adds 40 pixels in colour 12, from 100 to 60 clears 40
// in colour 7. The old value must therefore be what is really on the screen.
void draw_level_bar(int column, int row, int old_value, int new_value)
{
  const int x = column * text_grid.advance, y = row * text_grid.line_height + 1,
            h = text_grid.line_height - 2;
  if (h <= 0 || !box_inside_picture(x, y, 256, h)) return;
  if (new_value < 0) {
    fill_box(x, y, 256, h, 7);
    return;
  }
  if (old_value == new_value) return;
  if (old_value < 0) old_value = 0;
  if (new_value > old_value)
    fill_box(x + old_value, y, new_value - old_value, h, 12);
  else
    fill_box(x + new_value, y, old_value - new_value, h, 7);
}

void draw_tx_spectrum(const float* block, float threshold, int trace, int points)
{
  if (trace > 2 || trace < 0) {
    tvkerr(762319);
    return;
  }
  if (spectrum_traces == nullptr || points <= 0) return;
  // Bins are merged by halving until each point has at least one pixel: 4096 points on a
  // 1920-pixel screen become 1024 points of g = 4 bins, each showing their mean power.
  int count = points, g = 1;
  while (count > 1 && (screen_width - 1) / count < 1) {
    count /= 2;
    g *= 2;
  }
  const int b = (screen_width - 1) / count;
  int16_t* ys = spectrum_traces + trace * spectrum_trace_points;
  // The old curve is erased from the stored heights before they are overwritten, so a trace needs
  // the same number of points each time.
  for (int i = 1; i < count && i < spectrum_trace_points; i++)
    draw_line((i - 1) * b, ys[i - 1], i * b, ys[i], 0);
  float previous = 0;
  for (int i = 0; i < count && i < spectrum_trace_points; i++) {
    double p = 0;
    for (int k = 0; k < g; k++) {
      const float* z = block + 2 * (i * g + k);
      p += double(z[0]) * z[0] + double(z[1]) * z[1];
    }
    p /= g;
    // A factor of ten in power is 7 percent of the screen height. On 1000 lines with scale 0.1,
    // power 10 sits at the top and 0.01 about 210 lines lower. The added 1e-13 keeps the logarithm
    // finite for silence.
    int o = int(screen_height * log10(speech_spectrum_scale * (p + 1e-13)) * -0.07);
    o = std::clamp(o, 0, std::max(spectrum_base, 0));
    const int y = screen_height - 1 - spectrum_base + o;
    ys[i] = int16_t(std::clamp(y, 0, screen_height - 1));
    if (i > 0) {
      // On trace 0 the colour follows the power at the segment's left end, 15 above the threshold
      // and 12 otherwise.
      const int colour = trace == 0 ? (previous > threshold ? 15 : 12) : trace == 1 ? 10 : 11;
      draw_line((i - 1) * b, ys[i - 1], i * b, ys[i], colour);
    }
    previous = float(p);
  }
}

void speech_processor_screen()
{
  mode_index.store(mode_ssb);
  set_tx_unit_frequency();
  // '+' and '-' change the number while the screen runs; the one from before is put back on
  // leaving.
  const int entry_number = tg.ssbproc_no;
  tx_screen_active.store(1);
  const int saved_on = tx_output_on.load();
  // Each change is to be heard while the screen runs.
  tx_output_on.store(1);
  if (read_tx_processor_file() == 0) set_ssb_defaults();
  page = 0;
  refilter_spectrum_hook = refilter_trace;
  bool leave = false;
  while (!leave) {
    if (!start_processing()) break;
    for (;;) {
      if (kill_requested()) {
        leave = true;
        break;
      }
      screen_pass();
      poll_keyboard();
      int key = tvk_inkey.load();
      if (key == 0) continue;
      // The arrows affect drawing only, so they skip the restart. A restart sets the scale back to
      // 0.1.
      if (key == key_up) {
        speech_spectrum_scale *= 1.33f;
        continue;
      }
      if (key == key_down) {
        speech_spectrum_scale *= 0.8f;
        continue;
      }
      process_key();
      // Read again because process_key can use up the key, leaving 0.
      key = tvk_inkey.load();
      if (key == 0) continue;
      if (key == 'X') {
        leave = true;
        break;
      }
      // Stopped before acting, since the keys below change settings that the chain uses and may
      // wait for typing.
      stop_processing();
      if (key == 'S') {
        screen_clear();
        save_tx_processor_file(1);
      } else if (key == 'R') {
        screen_clear();
        read_tx_processor_file();
      } else if (!page_key(key)) {
        const char* pages = "MQADC";
        // strchr converts its argument to char, so without the range test a code of 256 + 'M'
        // would pass for 'M'.
        const char* at = key > 0 && key < 256 ? strchr(pages, key) : nullptr;
        if (at != nullptr)
          page = int(at - pages);
        else if (key == '+' && tg.ssbproc_no < 15)
          tg.ssbproc_no++;
        else if (key == '-' && tg.ssbproc_no > 0)
          tg.ssbproc_no--;
      }
      // Leaves the inner loop only; the outer one starts the processing again, even after a key
      // that matched nothing.
      break;
    }
  }
  stop_processing();
  refilter_spectrum_hook = nullptr;
  tg.ssbproc_no = entry_number;
  tx_output_on.store(saved_on);
  tx_screen_active.store(0);
}
