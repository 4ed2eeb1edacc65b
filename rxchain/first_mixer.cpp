// The first mixer. Each block picks mix1.size bins around a channel's
// frequency from the newest transform, weights them, transforms them back
// and rotates the result to zero frequency; the overlap of successive
// blocks is removed by a cross-fade (or, at half overlap, by adding the
// halves), so timf3 holds one continuous signal per channel.
#include "rxchain/first_mixer.h"

#include <cmath>
#include <cstring>

#include "calibration/correction_loading.h"
#include "frame/mode_params.h"
#include "graphs/baseband_filter.h"
#include "graphs/graph_setup.h"
#include "rxchain/fft/fft_kernels.h"
#include "rxchain/receive_sizes.h"

// State carried per channel from block to block. The old bin and old phase describe the block
// before, whose tail still waits in timf3 and must go on turning in its own terms while the new
// block fades in.
int mix1_bin[max_mix1_channels];
int mix1_old_bin[max_mix1_channels];
float mix1_phase[max_mix1_channels];
float mix1_old_phase[max_mix1_channels];
float mix1_phase_step[max_mix1_channels];
float mix1_block_phase[max_mix1_channels];
float mix1_prev_chirp[max_mix1_channels];

static constexpr float two_pi = 6.28318530717958647692f;
static constexpr float pi = 3.14159265358979323846f;

void clear_mix1_state()
{
  for (int c = 0; c < max_mix1_channels; c++) {
    mix1_old_bin[c] = 0;
    mix1_phase[c] = 0;
    mix1_old_phase[c] = 0;
    mix1_phase_step[c] = 0;
    mix1_block_phase[c] = 0;
    mix1_prev_chirp[c] = 0;
  }
}

// Splits the frequency into a centre bin and a fraction of a bin: at 100.7 bins B is 101 and frac
// is -0.3, so the remaining rotation is -0.3 turns per N points. Call it once per block, before
// the bins are picked, since every accepted call moves the current bin and phase into the old
// ones. A result of 0 means nothing was changed.
int mix1_set_channel_frequency(float freq, int ch)
{
  // Out of range, NaN included: the channel is left as it was.
  if (!(freq >= signal_freq_min.load(std::memory_order_relaxed))) return 0;
  if (!(freq <= signal_freq_max.load(std::memory_order_relaxed))) return 0;
  const int N = mix1.size;
  float fb = freq * mix1_bins_per_hz;
  int B = int(fb + 0.5f);
  int r = B % N;
  float frac = fb - float(B);
  frac -= std::trunc(frac);
  mix1_phase_step[ch] = two_pi * frac / float(N);
  // Saved before the block phase is added: the tail of the previous block continues from the angle
  // where that block's rotation stopped.
  mix1_old_phase[ch] = mix1_phase[ch];
  mix1_phase[ch] += mix1_block_phase[ch];
  // The phase the centre bin turns through in new_points points, applied by the next call. Whole
  // turns are dropped in integers, where nothing is rounded: with N = 8, new_points = 6 and B =
  // 11, r is 3, 18 mod 8 is 2, and the phase is a quarter turn.
  mix1_block_phase[ch] = two_pi * float((int64_t(r) * mix1.new_points) % N) / float(N);
  // A bin of -1 means there is no earlier block, so old and new bin are made equal and no bin
  // change is corrected for.
  mix1_old_bin[ch] = mix1_bin[ch] == -1 ? B : mix1_bin[ch];
  mix1_bin[ch] = B;
  if (mix1_phase[ch] > pi) mix1_phase[ch] -= two_pi;
  if (mix1_phase[ch] < -pi) mix1_phase[ch] += two_pi;
  return 1;
}

static float* channel_area(int ch) { return timf3 + int64_t(ch) * timf3_size; }

// Writes one block of silence at the shared write position, so a channel that is not mixed stays
// in step with the others.
void mix1_clear_channel(int ch)
{
  float* area = channel_area(ch);
  int w = timf3_write_pos.load(std::memory_order_relaxed);
  for (int i = 0; i < timf3_step; i++) area[(w + i) & timf3_mask] = 0.0f;
}

// Work point j of 2R floats takes bin b of a transform of `bins` bins;
// bins outside first .. last - 1 read as zero.
template <typename T>
static void pick_bins(const T* transform, int bins, int B, int first, int last)
{
  const int N = mix1.size, R2 = rf_floats;
  for (int j = 0; j < N; j++) {
    // The centre bin goes to point 0 and the bins below it to the upper half, the order the
    // transform expects. With N = 8 and B = 100, points 0..3 take bins 100..103 and points 4..7
    // take 96..99.
    int b = j < N / 2 ? B + j : B - N / 2 + (j - N / 2);
    float* w = mix1_work + int64_t(R2) * j;
    if (b < first || b >= last || b < 0 || b >= bins) {
      for (int e = 0; e < R2; e++) w[e] = 0.0f;
    } else {
      const T* s = transform + int64_t(R2) * b;
      for (int e = 0; e < R2; e++) w[e] = float(s[e]);
    }
  }
}

static void pick_fft1_bins(int ch, int pos)
{
  pick_bins(fft1 + pos, fft1_size, mix1_bin[ch], fft1_first_bin.load(std::memory_order_relaxed),
            fft1_last_bin.load(std::memory_order_relaxed));
}

static void pick_fft2_bins(int ch, int no)
{
  // The used range is kept in fft1 bins, so it is scaled to the finer transform: with sizes 1024
  // and 8192, fft1 bin 10 becomes bin 80.
  int scale = fft1_size > 0 ? fft2_size / fft1_size : 1;
  int first = fft1_first_bin.load(std::memory_order_relaxed) * scale;
  int last = fft1_last_bin.load(std::memory_order_relaxed) * scale;
  int64_t at = int64_t(no) * rf_floats * fft2_size;
  if (fft2_mmx)
    pick_bins(fft2_int16 + at, fft2_size, mix1_bin[ch], first, last);
  else
    pick_bins(fft2 + at, fft2_size, mix1_bin[ch], first, last);
}

// x times e^(j angle) on every RF channel of a point.
static inline void rotate_add(float* out, const float* x, float c, float s, float gain, int R2, bool add)
{
  // One angle serves both RF channels of a point, which preserves the phase between them.
  for (int e = 0; e < R2; e += 2) {
    float re = gain * (x[e] * c - x[e + 1] * s);
    float im = gain * (x[e] * s + x[e + 1] * c);
    if (add) {
      out[e] += re;
      out[e + 1] += im;
    } else {
      out[e] = re;
      out[e + 1] = im;
    }
  }
}

static inline const float* work_point(int k) { return mix1_work + int64_t(rf_floats) * k; }

// Reciprocal window at block point k (entry N - k beyond N/2).
static inline float inverse_window(int k) { return mix1.window[k <= mix1.size / 2 ? k : mix1.size - k]; }

// Turns the bins in mix1_work into output samples at timf3_write_pos, by one of three ways chosen
// from the overlap: none, half, or a cross-fade. The work area must have been filled for this
// channel just before, as it is transformed in place. The write position is not advanced here,
// because all channels write at the same one.
void mix1_channel(int ch, float freq_change)
{
  const int N = mix1.size, R2 = rf_floats;
  const int I = mix1.interleave_points, M = mix1.new_points, X = mix1.crossover_points;
  // The frequency change as a change of phase step over N points. The previous block's value is
  // kept in g because its tail is still to be rotated.
  float h = two_pi * freq_change * mix1_bins_per_hz / float(N);
  float g = mix1_prev_chirp[ch];
  mix1_prev_chirp[ch] = h;
  // Frequency weights, symmetric about half a bin below the centre bin.
  if (N >= 4) {
    // With N = 8, points 1 and 6 get window entry 2, points 2 and 5 entry 1, points 3 and 4 entry
    // 0. Points 0 and 7 keep their full weight.
    for (int j = 1; j < N / 2; j++) {
      float wt = mix1_freq_window[N / 2 - 1 - j];
      float* a = mix1_work + int64_t(R2) * j;
      float* b = mix1_work + int64_t(R2) * (N - 1 - j);
      for (int e = 0; e < R2; e++) {
        a[e] *= wt;
        b[e] *= wt;
      }
    }
  }
  if (R2 == 2)
    fft_radix2_dif_perm16_conj(N, mix1.n, mix1_work, mix1.table, mix1.permute, mix1_yield);
  else
    fft_twin_radix2_dif(N, mix1.n, mix1_work, mix1.table, mix1.permute, mix1_yield);

  float* area = channel_area(ch);
  const int w0 = timf3_write_pos.load(std::memory_order_relaxed);
  auto out = [&](int j) { return area + ((w0 + R2 * j) & timf3_mask); };
  const float s = mix1_phase_step[ch];
  // The tail was picked around the old bin, so its step is corrected by H bins. Going from bin 100
  // to 101 gives H = -1, and the tail turns 2 pi / N more per point than the new block.
  const int H = mix1_old_bin[ch] - mix1_bin[ch];
  if (I == 0) {
    float alpha = mix1_phase[ch];
    for (int j = 0; j < N; j++) {
      rotate_add(out(j), work_point(j), std::cos(alpha), std::sin(alpha), 1.0f, R2, false);
      alpha += s;
    }
    mix1_phase[ch] = alpha;
    return;
  }
  if (I == M) {
    // The step runs from s - h/4 to about s + h/4 across the N/2 points, so its mean stays close
    // to s.
    float alpha = mix1_phase[ch], a = s - h / 4;
    float beta = mix1_old_phase[ch], b = s - two_pi * float(H) / float(N) - g / 4;
    for (int j = 0; j < N / 2; j++) {
      float* o = out(j);
      // The output point still holds the previous block's second half, which the first rotate_add
      // overwrites.
      float tail[4];
      std::memcpy(tail, o, sizeof(float) * R2);
      rotate_add(o, work_point(j), std::cos(alpha), std::sin(alpha), 1.0f, R2, false);
      rotate_add(o, tail, std::cos(beta), std::sin(beta), 1.0f, R2, true);
      alpha += a;
      a += h / float(N);
      beta += b;
      b -= g / float(N);
    }
    mix1_phase[ch] = alpha;
    // The second half waits, unrotated, for the next block's overlap.
    for (int j = N / 2; j < N; j++) std::memcpy(out(j), work_point(j), sizeof(float) * R2);
    return;
  }
  // H bins turn the phase by 2 pi H / N per point, which over I/2 points makes this amount. It
  // must be added before alpha is read.
  mix1_phase[ch] += pi * float(H) * float(I) / float(N);
  // With N = 32, M = 24, I = 8 and X = 4, P0 is 2: points 2..5 fade in, 6..25 are used alone,
  // 26..29 are kept as the next tail, and two points at each end are dropped.
  const int P0 = I / 2 - X / 2;
  float alpha = mix1_phase[ch], a = s + h / 4;
  float beta = mix1_old_phase[ch], b = s - two_pi * float(H) / float(N) + g / 4;
  for (int j = 0; j < X; j++) {
    float* o = out(j);
    float tail[4];
    std::memcpy(tail, o, sizeof(float) * R2);
    rotate_add(o, tail, std::cos(beta), std::sin(beta), mix1.crossfade_cos[j], R2, false);
    rotate_add(o, work_point(P0 + j), std::cos(alpha), std::sin(alpha), mix1.crossfade_sin[j], R2, true);
    beta += b;
    b += g / float(N);
    alpha += a;
    a += h / float(N);
  }
  for (int j = X; j < M; j++) {
    int k = P0 + j;
    rotate_add(out(j), work_point(k), std::cos(alpha), std::sin(alpha), inverse_window(k), R2, false);
    alpha += a;
    a += h / float(N);
  }
  mix1_phase[ch] = alpha;
  for (int j = 0; j < X; j++) std::memcpy(out(M + j), work_point(P0 + M + j), sizeof(float) * R2);
}

// AFC arrays of channel ch at transform t (wrapping at the stored count).
struct afc_view {
  float *T, *S, *D, *A;
  int stored;
  // The wrap needs a power of 2 for stored. Adding stored lets t - 1 at t = 0 reach the last
  // entry.
  float& at(float* p, int t) const { return p[(t + stored) & (stored - 1)]; }
};

static afc_view afc_of(int ch)
{
  int stored = genparm.enable_second_fft ? fft2_stored : fft1_stored;
  int64_t base = int64_t(ch) * stored;
  return {afc_track + base, afc_start_fq + base, afc_fq_step + base, afc_fq_accel + base, stored};
}

static int afc_read_no() { return genparm.enable_second_fft ? fft2_read_no.load() : fft1_read_no.load(); }
static int afc_newest_no()
{
  return genparm.enable_second_fft ? fft2_newest_no.load() : fft1_newest_no.load();
}

static float clamp_to_signal_range(float f)
{
  float lo = signal_freq_min.load(std::memory_order_relaxed);
  float hi = signal_freq_max.load(std::memory_order_relaxed);
  return f < lo ? lo : (f > hi ? hi : f);
}

// Smooths the AFC track ahead of the read position, then mixes with the resulting frequency
// change. A jump of the step below 3 % of the filter bandwidth is accepted as it is; a larger one
// is spread over later transforms by rewriting their T entries.
void mix1_afc_phase_step(int ch)
{
  afc_view v = afc_of(ch);
  const int t = afc_read_no(), newest = afc_newest_no() & (v.stored - 1);
  auto T = [&](int i) -> float& { return v.at(v.T, i); };
  auto D = [&](int i) -> float& { return v.at(v.D, i); };
  auto A = [&](int i) -> float& { return v.at(v.A, i); };
  auto next = [&](int i) { return (i + 1) & (v.stored - 1); };
  float d = (T(t + 1) - T(t)) - D(t - 1);
  float L = 0.03f * filter_bandwidth;
  if (std::fabs(d) < L) {
    D(t) = T(t + 1) - T(t);
    A(t) = D(t) - D(t - 1);
  } else if (t != newest) {
    float o = d < 0 ? -L : L;
    int w = t, steps = 0;
    float e = 0;
    // Accelerates by L per transform until at most half the jump is left, then the loop below
    // brakes. With L = 15, a flat track at 1000 and later entries at 1060, T becomes 1015 and
    // 1045, and one braking step lands on 1060.
    do {
      A(w) = o;
      D(w) = D(w - 1) + o;
      float raw = T(w) + D(w);
      e = T(w + 1) - raw;
      T(w + 1) = clamp_to_signal_range(raw);
      steps++;
      w = next(w);
    } while (!(std::fabs(e) <= std::fabs(d) / 2) && w != newest);
    if (w != newest && e != 0) {
      for (int k = 0; k < steps && w != newest; k++) {
        A(w) = -o;
        D(w) = D(w - 1) - o;
        float old = T(w + 1);
        // Clamped as the acceleration is, so the next block never reads
        // a frequency outside the selectable range.
        T(w + 1) = clamp_to_signal_range(T(w) + D(w));
        float moved = (old - T(w + 1)) * e;
        w = next(w);
        // Stops once the braked track meets or crosses the stored one.
        if (!(moved > 0)) break;
      }
    }
  }
  // The start frequency of the next block; its difference from the one stored for this block is
  // the change passed to the mixer.
  v.at(v.S, t + 1) = T(t) + D(t) / 2 + A(t) / 4;
  mix1_channel(ch, v.at(v.S, t + 1) - v.at(v.S, t));
}

static int mixer_channels()
{
  int n = genparm.first_mixer_no_of_channels;
  return n < 1 ? 1 : (n > max_mix1_channels ? max_mix1_channels : n);
}

// Runs once per transform, after all channels are written; the release store makes their samples
// visible to a reader that acquires the position.
static void advance_timf3()
{
  timf3_write_pos.store((timf3_write_pos.load(std::memory_order_relaxed) + timf3_step) & timf3_mask,
                        std::memory_order_release);
}

static void next_fft1_transform()
{
  advance_timf3();
  fft1_read_no.store((fft1_read_no.load(std::memory_order_relaxed) + 1) & fft1_no_mask,
                     std::memory_order_relaxed);
  fft1_read_pos.store((fft1_read_pos.load(std::memory_order_relaxed) + fft1_step) & fft1_mask,
                      std::memory_order_release);
}

static void next_fft2_transform()
{
  advance_timf3();
  fft2_read_no.store((fft2_read_no.load(std::memory_order_relaxed) + 1) & (fft2_stored - 1),
                     std::memory_order_release);
}

// One transform for every channel; `afc` takes the frequency from the AFC
// track, `fft2` reads the second FFT.
static void mix_all_channels(bool afc, bool from_fft2)
{
  // In mode_txtest the fixed mixer on fft1 keeps the bins and phase steps already set.
  const bool set_freq = afc || from_fft2 || mode_index.load(std::memory_order_relaxed) != mode_txtest;
  for (int ch = 0; ch < mixer_channels(); ch++) {
    float f = mix1_channel_freq[ch].load(std::memory_order_relaxed);
    // A negative frequency, or NaN, marks a channel as off.
    if (!(f >= 0)) {
      mix1_clear_channel(ch);
      continue;
    }
    if (afc) {
      afc_view v = afc_of(ch);
      f = v.at(v.T, afc_read_no());
    }
    if (set_freq && !mix1_set_channel_frequency(f, ch)) {
      mix1_clear_channel(ch);
      continue;
    }
    if (from_fft2)
      pick_fft2_bins(ch, fft2_read_no.load(std::memory_order_relaxed));
    else if (afc)
      pick_fft1_bins(ch, fft1_read_no.load(std::memory_order_relaxed) * fft1_step);
    else
      pick_fft1_bins(ch, fft1_read_pos.load(std::memory_order_relaxed));
    if (afc)
      mix1_afc_phase_step(ch);
    else
      mix1_channel(ch, 0);
  }
}

void mix1_fixed_from_fft1()
{
  mix_all_channels(false, false);
  next_fft1_transform();
}

void mix1_fixed_from_fft2()
{
  mix_all_channels(false, true);
  next_fft2_transform();
}

void mix1_afc_from_fft1()
{
  mix_all_channels(true, false);
  next_fft1_transform();
}

// afc_of and the AFC read number follow genparm.enable_second_fft, not the argument, so this form
// needs the second FFT on and mix1_afc_from_fft1 needs it off.
void mix1_afc_from_fft2()
{
  mix_all_channels(true, true);
  next_fft2_transform();
}
