// Correction files and their loading: the filter and I/Q corrections read
// from the mode's files or a recording, brought to the current first-FFT
// size and installed; the flat defaults; the bin range of the first FFT.
//
// Everything read from outside (files, recordings, the network link) is
// checked before anything is allocated: sizes are powers of two within
// the 16-bit table limit, segment counts 1..65536, and the data finite.
#include "calibration/correction_loading.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "calibration/calibration_setup.h"
#include "frame/errors.h"
#include "frame/fonts/fonts.h"
#include "frame/mode_params.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "frame/userint.h"
#include "graphs/wide_graph.h"
#include "rxchain/fft/fft_kernels.h"
#include "rxchain/fft/fft_tables.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"

// Brings filter and I/Q corrections from a file, a recording or the network into the tables that
// the first FFT uses. Loaders check a header, read the data, hand them to an installer and compare
// the repeated header; installers resample to fft1_size in separate memory and copy only complete,
// finite results. Bits 1 and 2 here tell which of the two corrections is installed. Without usable
// data, flat filter values or zeros for I/Q are the usual fallback, while damaged recordings raise
// an error. The block writers turn the installed tables back into the layout that the loaders
// accept.
std::atomic<int> correction_flags;
// Scale that the normalised filter correction is multiplied by; it depends on the transform size
// and input mode, so it is recomputed before each filter table is built.
float fft1_gain_factor = 1.0f;
// Number of points of the loaded data before resampling, which may differ from fft1_size.
int filtercorr_size;
int filtercorr_n;
// A value of -1 says that the tables are held mirrored; loading sets it back to 1.
int filtercorr_direction = 1;
// Work area of 4 * iqcal_segments complex points per channel. It is allocated around an install or
// a block write and released afterwards.
float* iqcal_table;

std::atomic<int> fft1_first_bin;
std::atomic<int> fft1_last_bin;
int wg_first_bin;
int sellim_first_bin;
int sellim_last_bin;
std::atomic<int> iqcorr_first_bin;

namespace {

constexpr int32_t iq_format_mark = 0x3B5F0001;
constexpr int header_words = 10;
// The permutation tables have 16-bit entries, which can index at most 65536 points.
constexpr int largest_table = 65536;

// Any setting other than 2 counts as one channel, so sizes computed from this are never zero.
int rf_channels() { return ui.rx_rf_channels == 2 ? 2 : 1; }

// A power of two has a single bit set, so v & (v - 1) clears it to 0: 8 & 7 = 0, but 12 & 11 = 8.
// Zero would pass that test and is kept out by a positive lo.
bool power_of_two_in(int64_t v, int64_t lo, int64_t hi) { return v >= lo && v <= hi && (v & (v - 1)) == 0; }

// Rounds up for other values: 1000 gives 10. Callers needing an exact result check for a power of
// two first.
int log2_of(int64_t v)
{
  int n = 0;
  while ((int64_t(1) << n) < v) n++;
  return n;
}

// Little-endian words and floats from a byte buffer.
void words_from_bytes(const uint8_t* b, int32_t* w, int count)
{
  for (int i = 0; i < count; i++)
    w[i] = int32_t(uint32_t(b[4 * i]) | uint32_t(b[4 * i + 1]) << 8 | uint32_t(b[4 * i + 2]) << 16 |
                   uint32_t(b[4 * i + 3]) << 24);
}

void bytes_from_words(const int32_t* w, int count, uint8_t* b)
{
  for (int i = 0; i < count; i++) {
    uint32_t u = uint32_t(w[i]);
    b[4 * i] = uint8_t(u);
    b[4 * i + 1] = uint8_t(u >> 8);
    b[4 * i + 2] = uint8_t(u >> 16);
    b[4 * i + 3] = uint8_t(u >> 24);
  }
}

bool read_words(FILE* f, int32_t* w, int count)
{
  uint8_t b[4 * header_words];
  // The local buffer holds one header, so a larger count is refused before reading.
  if (count > header_words || fread(b, 4, size_t(count), f) != size_t(count)) return false;
  words_from_bytes(b, w, count);
  return true;
}

bool read_floats(FILE* f, float* data, size_t count)
{
  auto* bytes = reinterpret_cast<uint8_t*>(data);
  if (fread(bytes, 4, count, f) != count) return false;
  // Stored little-endian, as this machine holds them; no conversion.
  return true;
}

// The header is repeated after the data; a difference shows that the block was cut short or read
// from the wrong position.
bool same_words(const int32_t* a, const int32_t* b)
{
  for (int i = 0; i < header_words; i++)
    if (a[i] != b[i]) return false;
  return true;
}

void dsp_name(const char* suffix, char* buffer)
{
  // The parameter name of a recording takes precedence over that of the current mode. With the
  // suffix corr, par_cw becomes par_cw_corr, and overwriting the first three letters gives
  // dsp_cw_corr.
  const char* base = recording_par_name;
  if (base[0] != 0) {
    // A recording list may name its parameter file with a directory; the
    // correction files stay in the working directory.
    const char* slash = strrchr(base, '/');
    if (slash != nullptr) base = slash + 1;
  } else {
    int m = mode_index.load(std::memory_order_relaxed);
    base = m >= 0 && m < mode_count ? mode_file_names[m] : "par_";
  }
  // Writes up to 80 bytes, so the caller's buffer must be at least that long.
  snprintf(buffer, 80, "%s_%s", base, suffix);
  size_t len = strlen(buffer);
  for (size_t i = 0; i < 3 && i < len; i++) buffer[i] = "dsp"[i];
}

void warning_rows(int column, const char* text)
{
  // Nothing is drawn in newcomer mode; otherwise the colour is set back to 7 for the text that
  // follows.
  if (ui.newcomer_mode) return;
  set_text_color(8);
  for (int row = 3; row <= 19; row++) show_text_at_cell(column, row, text);
  set_text_color(7);
}

double sin2(double a)
{
  double s = std::sin(a);
  return s * s;
}

}  // namespace

// ---- checks ---------------------------------------------------------------------
bool all_finite(const float* data, size_t count)
{
  for (size_t i = 0; i < count; i++)
    if (!std::isfinite(data[i])) return false;
  return true;
}

int filter_record_count(int32_t word0, int32_t word1, int32_t word7)
{
  // A positive word 7 is the point count of a time response. Zero means one value per frequency
  // bin, with the size in word 1 and its log2 in word 0; 1024 there must come with 10. The result
  // is the number of points, or -1.
  if (word7 > 0) return power_of_two_in(word7, 8, largest_table) ? word7 : -1;
  if (word7 < 0) return -1;
  if (!power_of_two_in(word1, 8, largest_table) || word0 != log2_of(word1)) return -1;
  return word1;
}

int check_filter_header(const int32_t* h)
{
  // Read as unsigned, a negative mode becomes a huge number and fails the same comparison.
  if (uint32_t(h[2]) > 10) return correction_data_rejected;
  if ((h[3] & 4) != (ui.rx_input_mode & 4)) return correction_data_rejected;
  // The rate test in double: a file rate that is not positive never passes.
  double file = h[5], now = ui.rx_ad_speed;
  // The two rates may differ by 0.05 percent of their mean: against 96000, 96040 gives 0.042 and
  // passes, 96050 gives 0.052 and fails.
  if (!(file > 0) || !(now > 0) || std::fabs(file - now) * 200.0 / (file + now) > 0.05)
    return correction_data_rejected;
  if (h[6] != ui.rx_rf_channels || (h[6] != 1 && h[6] != 2)) return correction_data_rejected;
  if (h[8] != 0 || h[9] != 0) return correction_data_rejected;
  // Counts of 1 to 7 get a result of their own, because the loader reports them as an error
  // instead of falling back to flat values.
  if (h[7] >= 1 && h[7] <= 7) return correction_data_too_short;
  return filter_record_count(h[0], h[1], h[7]) < 0 ? correction_data_rejected : correction_data_ok;
}

int check_iq_header(const int32_t* h)
{
  // The segment count need not be a power of two. Unlike the filter data, the sampling rate has to
  // match exactly.
  if (h[0] < 1 || h[0] > largest_table) return correction_data_rejected;
  if (h[1] != (ui.rx_input_mode & 4)) return correction_data_rejected;
  if (h[2] != ui.rx_ad_speed) return correction_data_rejected;
  if (h[3] != ui.rx_rf_channels || (h[3] != 1 && h[3] != 2)) return correction_data_rejected;
  if (h[4] != iq_format_mark) return correction_data_rejected;
  return correction_data_ok;
}

// ---- file names -------------------------------------------------------------------
void filter_correction_filename(char* buffer) { dsp_name("corr", buffer); }
void iq_correction_filename(char* buffer) { dsp_name("iqcorr", buffer); }

// ---- numeric conversions --------------------------------------------------------------
void compute_fft1_gain_factor()
{
  double N = fft1_size > 0 ? fft1_size : 1;
  // Grows as N to the power 0.6: N = 1024 gives 150 * 64 = 9600. The input mode and FFT version
  // add their own factors, and the wanted amplitude is divided by the product.
  double g = 150.0 * N * std::pow(N, -0.4);
  if (ui.rx_input_mode & 1) {
    g *= 4096;
    if (fft1_version_no == 2) g *= 16;
    if (ui.rx_input_mode & 4) g *= 12;
  }
  fft1_gain_factor = float(genparm.first_fft_amplitude / g);
}

void resample_amplitude_curve(int src_len, const float* src, int dst_len, float* dst)
{
  if (src_len <= 0 || dst_len <= 0) return;
  if (dst_len <= src_len) {
    int a = src_len / dst_len;
    dst[0] = 0;
    for (int i = 1; i < dst_len; i++) {
      // Averages a points around the same relative position: from 16 to 4 points a = 4, and output
      // 1 takes inputs 2 to 5. Starting at a / 2 keeps the last group inside the source.
      int p = a / 2 + (i - 1) * a;
      long double s = 0;
      for (int k = p; k < p + a && k < src_len; k++) s += src[k];
      dst[i] = float(s / a);
    }
    return;
  }
  int a = dst_len / src_len;
  for (int k = src_len - 1; k >= 0; k--) {
    long double v = src[k], u = k + 1 < src_len ? src[k + 1] : 0.0f;
    for (int m = 0; m < a; m++) {
      int at = a * k + m;
      // Interpolates linearly towards the next point, with 0 assumed after the last. For a = 4, a
      // rise from 0 to 1 gives 0.25, 0.5, 0.75 and 1.
      if (at < dst_len) dst[at] = float(v + (long double)(m + 1) / a * (u - v));
    }
  }
  // Bin 0 gets no amplitude in either direction of resampling, so the installer treats it as
  // outside the passband.
  dst[0] = 0;
}

void resample_complex_response(int transform, int n, const float* src, int log2_size, int size, float* dst)
{
  // Fewer than 8 points raise an error and leave dst unwritten; the installer notices through
  // error_number.
  if (n < 8) {
    tvkerr(1161);
    return;
  }
  int R = rf_channels();
  auto* table = static_cast<double*>(malloc(
      sizeof(double) * size_t(size) + sizeof(double) * 2 * size_t(size) + sizeof(uint16_t) * size_t(size)));
  if (table == nullptr) {
    tvkerr(1141);
    return;
  }
  double* w = table + size;
  // Sine table, work array and permutation share one allocation, with the widest type first so
  // that each part is aligned.
  auto* permute = reinterpret_cast<uint16_t*>(w + 2 * size);
  init_fft_tables_double(0, log2_size, size, table, permute);
  for (int c = 0; c < R; c++) {
    auto re = [&](int k) -> double& { return w[2 * k]; };
    auto im = [&](int k) -> double& { return w[2 * k + 1]; };
    auto from = [&](int k, int part) { return double(src[2 * R * k + 2 * c + part]); };
    if (n < size) {
      // The response is cyclic: its first half holds the times from zero up and its second half
      // the negative times. Lengthening it therefore puts the zeros in the middle, between the two
      // halves.
      int h = n / 2;
      for (int k = 0; k < size; k++) re(k) = im(k) = 0;
      for (int k = 0; k < h; k++) {
        re(k) = from(k, 0);
        im(k) = from(k, 1);
      }
      // The negative times go to the top; at most h of them fit.
      for (int k = h; k < n && k - h < h; k++) {
        re(size - h + k - h) = from(k, 0);
        im(size - h + k - h) = from(k, 1);
      }
      // The two ends that were neighbours in the shorter cycle are blended into the gap, so that
      // neither stops abruptly. The angle starts at a quarter of pi, an equal share of 0.5 for
      // both sides, and reaches zero after about n / 10 points: 103 for n = 1024.
      double a = 0.7853982;
      double step = 7.853982 / n;
      for (int k = 0; k < h && a > 0; k++) {
        double s = sin2(a), q = 1 - s;
        for (int part = 0; part < 2; part++) {
          // Both values are read before the four writes, because two of the writes go back to the
          // same places.
          double L = w[2 * (h - 1 - k) + part], M = w[2 * (size - h + k) + part];
          w[2 * (h + k) + part] = M * s;
          w[2 * (size - h - 1 - k) + part] = L * s;
          w[2 * (h - 1 - k) + part] = L * q + M * s;
          w[2 * (size - h + k) + part] = M * q + L * s;
        }
        a -= step;
      }
    } else {
      // Shortening keeps the first and last size / 2 points and drops the middle, which leaves a
      // jump where the two kept pieces now meet.
      int d = size / 2, mask = size - 1;
      for (int k = 0; k < d; k++) {
        re(k) = from(k, 0);
        im(k) = from(k, 1);
      }
      for (int k = d; k < size; k++) {
        re(k) = from(n - size + k, 0);
        im(k) = from(n - size + k, 1);
      }
      for (int part = 0; part < 2; part++) {
        double first = w[2 * d + part];
        double mean = 0;
        // Cyclic first differences from d on, each from the values before.
        for (int k = d; k != ((d - 1) & mask); k = (k + 1) & mask) {
          double next = ((k + 1) & mask) == d ? first : w[2 * ((k + 1) & mask) + part];
          w[2 * k + part] -= next;
          mean += w[2 * k + part];
        }
        w[2 * (d - 1) + part] = 0;
        // The sum of the differences is the jump at the cut. Spreading it evenly and summing up
        // again subtracts a constant and a straight ramp, so both ends of the cut lie near zero.
        // With 0.5 and 0.1 on the two sides and size 8, the mean is 0.05 and the ends become 0 and
        // -0.05.
        mean /= size;
        double acc = 0;
        for (int j = 0, k = d - 1; j < size; j++, k = (k - 1) & mask) {
          acc += w[2 * k + part] - mean;
          w[2 * k + part] = acc;
        }
      }
    }
    // The installer asks for the transform and gets one value per bin; without it dst holds the
    // resampled time response.
    if (transform) fft_double_radix2_dif(size, log2_size, w, table, permute);
    for (int k = 0; k < size; k++) {
      dst[2 * R * k + 2 * c] = float(re(k));
      dst[2 * R * k + 2 * c + 1] = float(im(k));
    }
  }
  free(table);
}

void response_to_time_domain(int log2_size, int size, float* table)
{
  // Works in place, one channel at a time. A constant scale of the inverse transform does not
  // matter here, since the installer normalises the result.
  int R = rf_channels();
  auto* t = static_cast<double*>(malloc(sizeof(double) * 3 * size_t(size) + sizeof(uint16_t) * size_t(size)));
  if (t == nullptr) {
    tvkerr(1142);
    return;
  }
  double* w = t + size;
  auto* permute = reinterpret_cast<uint16_t*>(w + 2 * size);
  init_fft_tables_double(0, log2_size, size, t, permute);
  for (int c = 0; c < R; c++) {
    for (int k = 0; k < size; k++) {
      w[2 * k] = table[2 * R * k + 2 * c];
      w[2 * k + 1] = table[2 * R * k + 2 * c + 1];
    }
    fft_double_radix2_dif_inverse(size, log2_size, w, t, permute);
    for (int k = 0; k < size; k++) {
      table[2 * R * k + 2 * c] = float(w[2 * k]);
      table[2 * R * k + 2 * c + 1] = float(w[2 * k + 1]);
    }
  }
  free(t);
}

// ---- installers -------------------------------------------------------------------------
int install_filter_corrections(int n, const float* response, const float* amplitudes)
{
  int N = fft1_size, R = rf_channels();
  if (n < 8) {
    tvkerr(1161);
    return 0;
  }
  // Resampled into a copy first: rejected data leaves the tables alone.
  size_t floats = size_t(N) * 2 * R + size_t(N);
  auto* work = static_cast<float*>(malloc(floats * sizeof(float)));
  if (work == nullptr) {
    tvkerr(1141);
    return 0;
  }
  float* corr = work;
  float* desired = work + size_t(N) * 2 * R;
  resample_complex_response(1, n, response, fft1_n, N, corr);
  if (error_number.load(std::memory_order_relaxed) != 0) {
    free(work);
    return 0;
  }
  resample_amplitude_curve(n, amplitudes, N, desired);
  // Bins outside the wanted range are cleared from both ends inwards. A zero amplitude between
  // passing bins stops neither scan and leaves the correction there as it is.
  int i = 0;
  while (i < N && desired[i] == 0) {
    for (int e = 0; e < 2 * R; e++) corr[2 * R * i + e] = 0;
    i++;
  }
  int j = N - 1;
  while (j >= 0 && desired[j] == 0) {
    for (int e = 0; e < 2 * R; e++) corr[2 * R * j + e] = 0;
    j--;
  }
  // The span between the outermost passing bins must be at least N / 16 + 16: 80 bins when N =
  // 1024. An all-zero curve also ends here.
  if (j - i < N / 16 + 16) {
    free(work);
    tvkerr(1259);
    return 0;
  }
  compute_fft1_gain_factor();
  for (int c = 0; c < R; c++) {
    double num = 0, den = 0;
    for (int b = 0; b < N; b++) {
      // Each channel is divided by its own rms, weighted with the square of the wanted amplitude.
      // Stopband bins therefore hardly affect the level, and channels of different strength come
      // out equal.
      double d2 = double(desired[b]) * desired[b];
      double re = corr[2 * R * b + 2 * c], im = corr[2 * R * b + 2 * c + 1];
      num += d2 * (re * re + im * im);
      den += d2;
    }
    double norm = den > 0 ? std::sqrt(num / den) : 0;
    // A correction of zero wherever the filter passes, or a value that is
    // not finite, would spoil every transform: the data is refused.
    if (!(norm > 0) || !std::isfinite(norm)) {
      free(work);
      return 0;
    }
    for (int b = 0; b < N; b++) {
      for (int part = 0; part < 2; part++) {
        float& v = corr[2 * R * b + 2 * c + part];
        v = float(v / norm * fft1_gain_factor);
      }
    }
  }
  // Checked again after scaling, since a finite norm does not guarantee that every single bin is
  // finite.
  if (!all_finite(work, floats)) {
    free(work);
    return 0;
  }
  // From here on nothing can fail, so the correction and the amplitudes are replaced together.
  memcpy(fft1_filtercorr, corr, size_t(N) * 2 * R * sizeof(float));
  memcpy(fft1_desired, desired, size_t(N) * sizeof(float));
  free(work);
  // The sums belong to the previous gain; they restart from a small positive value, not zero.
  if (waterfall_power_sums != nullptr)
    for (int b = 0; b < N; b++) waterfall_power_sums[b] = 0.00001f;
  correction_flags.fetch_or(1, std::memory_order_relaxed);
  return 1;
}

int install_frequency_corrections(int log2_size, int size, float* table, const float* amplitudes)
{
  // Overwrites the caller's table with its time response, so a table that is still needed must be
  // passed as a copy.
  response_to_time_domain(log2_size, size, table);
  if (error_number.load(std::memory_order_relaxed) != 0) return 0;
  return install_filter_corrections(size, table, amplitudes);
}

void set_flat_filter_corrections()
{
  // The bit is cleared before the tables are looked at, so it is also right when they do not
  // exist.
  correction_flags.fetch_and(~1, std::memory_order_relaxed);
  warning_rows(40, "FILTERS NOT CALIBRATED!!");
  compute_fft1_gain_factor();
  int N = fft1_size, R = rf_channels();
  if (fft1_filtercorr == nullptr || fft1_desired == nullptr) return;
  auto set_bin = [&](int b, float a) {
    fft1_desired[b] = a;
    for (int c = 0; c < R; c++) {
      fft1_filtercorr[2 * R * b + 2 * c] = a * fft1_gain_factor;
      fft1_filtercorr[2 * R * b + 2 * c + 1] = 0;
    }
  };
  for (int b = 0; b < N; b++) set_bin(b, 1.0f);
  // Rounds off the upper edge with a sine-squared slope of 0, 0.15, 0.5 and 0.85. With I/Q input
  // the lower edge gets the same slope.
  for (int k = 0; k < 4 && k < N; k++) {
    float b = float(sin2(k * M_PI / 8));
    set_bin(N - 1 - k, b);
    if (ui.rx_input_mode & 4) set_bin(k, b);
  }
}

void clear_iq_corrections()
{
  warning_rows(10, "I/Q PHASE NOT CALIBRATED!!");
  // All zeros stand for no I/Q correction; bit 2 is dropped to match.
  if (fft1_iqcorr != nullptr)
    for (int64_t k = 0; k < int64_t(fft1_size) * 2 * rf_channels(); k++) fft1_iqcorr[k] = 0;
  correction_flags.fetch_and(~2, std::memory_order_relaxed);
  iqcal_ram_state.store(1, std::memory_order_relaxed);
}

void iq_table_to_segments(const float* table)
{
  int N = fft1_size, R = rf_channels();
  int S = iqcal_segments.load(std::memory_order_relaxed);
  // The 2 * S points kept at each end must not pass the middle of the transform. If they would,
  // the function returns and leaves iqcal_table unwritten.
  if (S < 1 || 4 * S > 2 * N || iqcal_table == nullptr) return;
  size_t bytes = sizeof(float) * (2 * size_t(N) + size_t(N)) + sizeof(uint16_t) * size_t(N);
  auto* w = static_cast<float*>(malloc(bytes));
  if (w == nullptr) {
    tvkerr(1110);
    return;
  }
  float* sines = w + 2 * N;
  auto* permute = reinterpret_cast<uint16_t*>(sines + N);
  init_fft_tables(0, fft1_n, N, sines, permute);
  int b = N / S;
  for (int c = 0; c < R; c++) {
    for (int k = 0; k < N; k++) {
      w[2 * k] = table[2 * R * k + 2 * c] / N;
      w[2 * k + 1] = table[2 * R * k + 2 * c + 1] / N;
    }
    // The table is treated as cyclic, so its first and last N / S bins are drawn towards each
    // other. At the outermost bin both become the average of the two, and the share of the other
    // side fades with distance.
    for (int k = 0; k < b && k < N / 2; k++) {
      for (int part = 0; part < 2; part++) {
        float cv = w[2 * k + part], ev = w[2 * (N - 1 - k) + part];
        w[2 * k + part] = (ev * (b - k) + cv * (b + k)) / (2 * b);
        w[2 * (N - 1 - k) + part] = (cv * (b - k) + ev * (b + k)) / (2 * b);
      }
    }
    fft_radix2_dif_perm16(N, fft1_n, w, sines, permute, 0);
    for (int part = 0; part < 2; part++) {
      float m = 0;
      // For even S this takes S / 2 points from the inner end of each kept piece, so dividing by S
      // gives their mean. Removing it brings the pieces close to zero where they are cut.
      for (int t = 3 * (S / 2); t < 2 * S; t++) m += w[2 * t + part] + w[2 * (N - 1 - t) + part];
      m /= S;
      for (int t = 0; t < 2 * S; t++) {
        w[2 * t + part] -= m;
        w[2 * (N - 1 - t) + part] -= m;
      }
    }
    for (int t = S; t < 2 * S; t++) {
      // Fades the second half of each kept piece with a squared cosine: 1 at t = S, 0.5 at 1.5 * S
      // and nearly 0 at the cut.
      double a = (t - S) * M_PI / (2 * S);
      float f = float(std::cos(a) * std::cos(a));
      for (int part = 0; part < 2; part++) {
        w[2 * t + part] *= f;
        w[2 * (N - 1 - t) + part] *= f;
      }
    }
    // The start of the transform goes to the start of the segment table and its end to the end,
    // the layout that iq_segments_to_table spreads out again.
    for (int t = 0; t < 2 * S; t++) {
      for (int part = 0; part < 2; part++) {
        iqcal_table[2 * R * t + 2 * c + part] = w[2 * t + part];
        iqcal_table[2 * R * (4 * S - 1 - t) + 2 * c + part] = w[2 * (N - 1 - t) + part];
      }
    }
  }
  free(w);
}

void iq_segments_to_table(float* dst, float* scratch)
{
  // Reverses iq_table_to_segments: the two ends of the segment table go to the two ends of an
  // otherwise empty N-point array, which is transformed with the conjugate kernel. scratch needs 2
  // * N floats and dst 2 * N per channel.
  int N = fft1_size, R = rf_channels();
  int S = iqcal_segments.load(std::memory_order_relaxed);
  if (S < 1 || iqcal_table == nullptr) return;
  size_t bytes = sizeof(float) * size_t(N) + sizeof(uint16_t) * size_t(N);
  auto* sines = static_cast<float*>(malloc(bytes));
  if (sines == nullptr) {
    tvkerr(1110);
    return;
  }
  auto* permute = reinterpret_cast<uint16_t*>(sines + N);
  init_fft_tables(0, fft1_n, N, sines, permute);
  float* w = scratch;
  for (int c = 0; c < R; c++) {
    for (int k = 0; k < 2 * N; k++) w[k] = 0;
    for (int k = 1;; k++) {
      for (int part = 0; part < 2; part++) {
        w[2 * (k - 1) + part] = iqcal_table[2 * R * (k - 1) + 2 * c + part];
        w[2 * (N - k) + part] = iqcal_table[2 * R * (4 * S - k) + 2 * c + part];
      }
      // Stops when the segments are used up or the two pieces have met in the middle.
      if (k == 2 * S || k > N / 2) break;
    }
    for (int k = 2 * S; k < N - 2 * S; k++) w[2 * k] = w[2 * k + 1] = 0;
    fft_radix2_dif_perm16_conj(N, fft1_n, w, sines, permute, 0);
    for (int k = 0; k < N; k++) {
      dst[2 * R * k + 2 * c] = w[2 * k];
      dst[2 * R * k + 2 * c + 1] = w[2 * k + 1];
    }
  }
  free(sines);
}

void install_iq_corrections()
{
  // The table exists for I/Q input only; another run's would be freed.
  if (fft1_iqcorr == nullptr || (ui.rx_input_mode & 4) == 0) return;
  const size_t floats = 2 * size_t(fft1_size) * size_t(rf_channels());
  auto* scratch = static_cast<float*>(malloc(sizeof(float) * (2 * size_t(fft1_size) + floats)));
  if (scratch == nullptr) {
    tvkerr(1110);
    return;
  }
  // Built aside: finite segments near the float limit can still sum to
  // infinity, and no such value may reach the table the transforms use.
  float* table = scratch + 2 * size_t(fft1_size);
  // Prepared with zeros because iq_segments_to_table can return without writing. After a failed
  // allocation zeros are then copied, and the error test below keeps bit 2 from being set.
  for (size_t k = 0; k < floats; k++) table[k] = 0;
  iq_segments_to_table(table, scratch);
  bool finite = all_finite(table, floats);
  if (finite) memcpy(fft1_iqcorr, table, sizeof(float) * floats);
  free(scratch);
  if (!finite) {
    clear_iq_corrections();
    return;
  }
  if (error_number.load(std::memory_order_relaxed) == 0)
    correction_flags.fetch_or(2, std::memory_order_relaxed);
}

// ---- loaders ------------------------------------------------------------------------------
namespace {

// Reads and installs the data of a filter block whose header passed;
// false for a short read or unusable data (the caller's fallback).
bool read_filter_data(FILE* f, const int32_t* h)
{
  int R = rf_channels();
  int n = h[7];
  int count = n > 0 ? n : h[1];
  // Each point has a complex value per channel and one amplitude: 20 bytes with two channels.
  size_t bytes = size_t(count) * 4 * (2 * size_t(R) + 1);
  auto* data = static_cast<float*>(malloc(bytes));
  if (data == nullptr) {
    tvkerr(n > 0 ? 1292 : 1143);
    // Returns true although nothing was read: an error has been raised, and the caller is to stop
    // at its own test of error_number, not fall back to flat values.
    return true;
  }
  float* amplitudes = data + size_t(count) * 2 * R;
  bool ok = read_floats(f, data, bytes / 4) && all_finite(data, bytes / 4);
  if (ok) {
    if (n > 0) {
      // Word 7 decides the path: a time response goes straight to the installer, per-bin data
      // through the inverse transform first.
      filtercorr_size = n;
      filtercorr_n = log2_of(n);
      ok = install_filter_corrections(n, data, amplitudes) != 0;
    } else {
      filtercorr_n = h[0];
      filtercorr_size = h[1];
      ok = install_frequency_corrections(h[0], h[1], data, amplitudes) != 0;
    }
  }
  free(data);
  return ok || error_number.load(std::memory_order_relaxed) != 0;
}

}  // namespace

void load_filter_corrections() { load_filter_corrections_from(true); }

void load_filter_corrections_from(bool recording_first)
{
  // Loaded data are always installed unmirrored.
  filtercorr_direction = 1;
  char name[80];
  filter_correction_filename(name);
  // Needs playback state 2 and bit 1 of raw_save_flags. The block is then read from the open
  // recording, which is not closed here because its other data follow.
  bool recording =
      recording_first && file_input_state.load(std::memory_order_relaxed) == 2 && (raw_save_flags & 1);
  FILE* f;
  if (recording) {
    f = raw_file;
    if (f == nullptr) {
      set_flat_filter_corrections();
      return;
    }
  } else {
    f = fopen(name, "rb");
    if (f == nullptr) {
      set_flat_filter_corrections();
      return;
    }
  }
  int32_t header[header_words];
  int check = read_words(f, header, header_words) ? check_filter_header(header) : correction_data_rejected;
  if (check == correction_data_too_short) {
    if (!recording) fclose(f);
    tvkerr(1161);
    return;
  }
  // A file that cannot be used is replaced by flat values, while the same failure inside a
  // recording is an error.
  if (check != correction_data_ok || !read_filter_data(f, header)) {
    if (recording) {
      tvkerr(1059);
      return;
    }
    fclose(f);
    set_flat_filter_corrections();
    return;
  }
  if (kill_flag.load(std::memory_order_relaxed) || error_number.load(std::memory_order_relaxed) != 0) {
    if (!recording) fclose(f);
    return;
  }
  int32_t trailer[header_words];
  // The tables are already installed by now, so a wrong trailer is reported as an error, not
  // answered with the fallback.
  if (!read_words(f, trailer, header_words) || !same_words(header, trailer)) {
    if (!recording) fclose(f);
    tvkerr(recording ? 1198 : 1052);
    return;
  }
  if (!recording) fclose(f);
}

void load_iq_corrections()
{
  // Runs only with bit 4 of the input mode set and bit 0x20 clear.
  if ((ui.rx_input_mode & 0x24) != 4) return;
  char name[80];
  iq_correction_filename(name);
  bool recording = file_input_state.load(std::memory_order_relaxed) == 2 && (raw_save_flags & 2);
  FILE* f = recording ? raw_file : fopen(name, "rb");
  if (f == nullptr) {
    clear_iq_corrections();
    return;
  }
  int32_t header[header_words];
  if (!read_words(f, header, header_words) || check_iq_header(header) != correction_data_ok) {
    if (recording) {
      tvkerr(1060);
      return;
    }
    fclose(f);
    clear_iq_corrections();
    return;
  }
  int S = header[0];
  int R = rf_channels();
  // Four complex points per segment and channel: S = 8 and one channel make 64 floats.
  size_t floats = size_t(S) * 8 * R;
  iqcal_table = static_cast<float*>(malloc(floats * sizeof(float)));
  if (iqcal_table == nullptr) {
    if (!recording) fclose(f);
    tvkerr(1171);
    return;
  }
  int32_t trailer[header_words];
  // Unlike the filter loader, this compares the trailer before anything is installed.
  bool whole = read_floats(f, iqcal_table, floats) && read_words(f, trailer, header_words) &&
               same_words(header, trailer);
  if (!recording) fclose(f);
  if (!whole) {
    free(iqcal_table);
    iqcal_table = nullptr;
    tvkerr(1053);
    return;
  }
  if (!all_finite(iqcal_table, floats)) {
    free(iqcal_table);
    iqcal_table = nullptr;
    if (recording)
      tvkerr(1060);
    else
      clear_iq_corrections();
    return;
  }
  // The count has to be stored before the install, which takes its table size from it.
  iqcal_segments.store(S, std::memory_order_relaxed);
  install_iq_corrections();
  free(iqcal_table);
  iqcal_table = nullptr;
}

// ---- the network link -------------------------------------------------------------------
void install_network_filter_corrections(int32_t word0, int32_t word1, int32_t word7, const float* records,
                                        const float* amplitudes)
{
  int N = fft1_size, R = rf_channels();
  int count = filter_record_count(word0, word1, word7);
  // The count is tested first, so a rejected header of -1 never reaches the size computations
  // behind it.
  bool ok = count >= 8 && records != nullptr && amplitudes != nullptr &&
            all_finite(records, size_t(count) * 2 * R) && all_finite(amplitudes, size_t(count));
  float* desired = nullptr;
  if (ok) {
    // The installers' fatal tests, made here on the sender's data so that
    // a peer never stops the run.
    desired = static_cast<float*>(malloc(sizeof(float) * size_t(N)));
    ok = desired != nullptr;
  }
  if (ok) {
    resample_amplitude_curve(count, amplitudes, N, desired);
    int i = 0, j = N - 1;
    while (i < N && desired[i] == 0) i++;
    while (j >= 0 && desired[j] == 0) j--;
    // The same span as install_filter_corrections requires; failing it there would raise an error,
    // here it leads to flat values.
    ok = j - i >= N / 16 + 16;
    // Repeats the passband test of set_fft1_used_range under the same two conditions, for the same
    // reason.
    if (ok && (genparm.enable_second_fft != 0 || (ui.network_flag & network_fft1_send))) {
      int first = -1, last = -1;
      for (int b = 0; b < N; b++)
        if (desired[b] >= 0.5f) {
          if (first < 0) first = b;
          last = b;
        }
      ok = first >= 0 && last - first >= N / 32;
    }
  }
  free(desired);
  if (ok) {
    size_t floats = size_t(count) * 2 * R;
    auto* copy = static_cast<float*>(malloc(sizeof(float) * floats));
    ok = copy != nullptr;
    if (ok) {
      // The per-bin path transforms its table in place, and the received records are const.
      memcpy(copy, records, sizeof(float) * floats);
      filtercorr_size = count;
      filtercorr_n = log2_of(count);
      filtercorr_direction = 1;
      ok = word7 > 0 ? install_filter_corrections(count, copy, amplitudes) != 0
                     : install_frequency_corrections(word0, count, copy, amplitudes) != 0;
      free(copy);
    }
  }
  // After a refusal the flat values go in, unless an error is already pending.
  if (!ok && error_number.load(std::memory_order_relaxed) == 0) set_flat_filter_corrections();
}

void install_network_iq_corrections(int32_t segments, const float* records)
{
  int R = rf_channels();
  // Cleared at the start, so that each early return leaves the I/Q correction switched off.
  correction_flags.fetch_and(~2, std::memory_order_relaxed);
  if (segments < 1 || segments > largest_table || records == nullptr) return;
  size_t floats = size_t(segments) * 8 * R;
  if (!all_finite(records, floats)) return;
  iqcal_table = static_cast<float*>(malloc(sizeof(float) * floats));
  if (iqcal_table == nullptr) return;
  memcpy(iqcal_table, records, sizeof(float) * floats);
  iqcal_segments.store(segments, std::memory_order_relaxed);
  install_iq_corrections();
  free(iqcal_table);
  iqcal_table = nullptr;
}

// ---- blocks for a raw recording ------------------------------------------------------------
size_t installed_filter_block(uint8_t* out, size_t room)
{
  int N = fft1_size, R = rf_channels();
  // Header, corrections, amplitudes and header again: with N = 1024 and two channels, 80 + 1024 *
  // 20 = 20560 bytes. Too little room or a missing table gives 0 and writes nothing.
  size_t bytes = 2 * 4 * header_words + size_t(N) * 4 * (2 * size_t(R) + 1);
  if (room < bytes || fft1_filtercorr == nullptr || fft1_desired == nullptr) return 0;
  // The zero in word 7 marks the per-bin form, so a reader takes the size from word 1.
  int32_t h[header_words] = {fft1_n,
                             N,
                             mode_index.load(std::memory_order_relaxed),
                             ui.rx_input_mode,
                             genparm.first_forward_fft_version,
                             ui.rx_ad_speed,
                             R,
                             0,
                             0,
                             0};
  bytes_from_words(h, header_words, out);
  uint8_t* p = out + 4 * header_words;
  // Playback installs a block as +1; tables mirrored for -1 go back first.
  bool mirrored = filtercorr_direction == -1;
  for (int k = 0; k < N; k++) {
    int from = mirrored ? N - 1 - k : k;
    memcpy(p, fft1_filtercorr + size_t(2 * R) * from, size_t(2 * R) * 4);
    p += 2 * R * 4;
  }
  for (int k = 0; k < N; k++) {
    int from = mirrored ? N - 1 - k : k;
    memcpy(p, fft1_desired + from, 4);
    p += 4;
  }
  bytes_from_words(h, header_words, p);
  return bytes;
}

size_t installed_iq_block(uint8_t* out, size_t room)
{
  int R = rf_channels();
  int S = iqcal_segments.load(std::memory_order_relaxed);
  if (S < 1 || S > largest_table || fft1_iqcorr == nullptr) return 0;
  size_t floats = size_t(S) * 8 * R;
  size_t bytes = 2 * 4 * header_words + floats * 4;
  if (room < bytes) return 0;
  // iq_table_to_segments writes to the shared pointer, so the present table is set aside and put
  // back on both ways out.
  float* saved = iqcal_table;
  // Zeroed because the conversion may return without writing; the block then carries an empty
  // correction.
  iqcal_table = static_cast<float*>(calloc(floats, sizeof(float)));
  if (iqcal_table == nullptr) {
    iqcal_table = saved;
    return 0;
  }
  iq_table_to_segments(fft1_iqcorr);
  int32_t h[header_words] = {S, ui.rx_input_mode & 4, ui.rx_ad_speed, R, iq_format_mark, 0, 0, 0, 0, 0};
  bytes_from_words(h, header_words, out);
  memcpy(out + 4 * header_words, iqcal_table, floats * 4);
  bytes_from_words(h, header_words, out + 4 * header_words + floats * 4);
  free(iqcal_table);
  iqcal_table = saved;
  return bytes;
}

// ---- the bin range ------------------------------------------------------------------------
void set_fft1_used_range()
{
  int N = fft1_size;
  wg_first_bin = wg.first_xpoint;
  int last = wg.first_xpoint + wg.xpoints;
  // The end of the visible range is limited to the last bin of the transform.
  wg_last_bin = last < N - 1 ? last : N - 1;
  sellim_first_bin = 0;
  sellim_last_bin = N - 1;
  if (genparm.enable_second_fft == 0 && !(ui.network_flag & network_fft1_send)) {
    fft1_first_bin = wg_first_bin;
    fft1_last_bin = wg_last_bin;
    // I/Q correction works on mirrored pairs, so it starts at the lower of the first visible bin
    // and the mirror of the last. With N = 1024, bins 600 .. 900 have the mirror 123, and the
    // start is 123.
    int other = N - 1 - wg_last_bin;
    iqcorr_first_bin = wg_first_bin < other ? wg_first_bin : other;
  } else {
    // A second FFT or sending to the network needs the whole spectrum, not just the visible part.
    fft1_first_bin = 0;
    fft1_last_bin = N - 1;
    iqcorr_first_bin = 0;
    if ((correction_flags.load(std::memory_order_relaxed) & 1) && fft1_desired != nullptr) {
      int first = -1, last_pass = -1;
      for (int k = 0; k < N; k++) {
        if (fft1_desired[k] >= 0.5f) {
          if (first < 0) first = k;
          last_pass = k;
        }
      }
      // If no bin reaches 0.5 the limits are crossed, N - 1 and 0, so their difference is negative
      // and the width test below raises the error.
      sellim_first_bin = first < 0 ? N - 1 : first;
      sellim_last_bin = last_pass < 0 ? 0 : last_pass;
      if (sellim_last_bin - sellim_first_bin < N / 32) tvkerr(1057);
    }
  }
  // The stepwise summing starts again at the new first bin, since its old position may lie outside
  // the range.
  wide_sum_slice = fft1_first_bin.load(std::memory_order_relaxed);
}
