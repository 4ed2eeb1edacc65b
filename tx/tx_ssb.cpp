// The SSB speech processor.
#include "tx/tx_ssb.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "frame/errors.h"
#include "frame/graph_window.h"
#include "frame/memory.h"
#include "frame/ring.h"
#include "frame/services.h"
#include "frame/threads.h"
#include "frame/userint.h"
#include "io/wave_audio.h"
#include "rxchain/fft/fft_kernels.h"
#include "rxchain/fft/fft_tables.h"
#include "rxchain/receive_sizes.h"
#include "tx/tx_core.h"
#include "tx/tx_params.h"

// Turns microphone samples into clipped, level-controlled output blocks for the transmitter.
// ssb_mic_analysis cuts the shaped speech band out of each input transform and queues it around
// bin 0 in tx_mic.fft. speech_processor_pass takes one queued block at a time through gate, AGC,
// clipper and re-filter, then lets speech_output_stages level, resample and send it. The stages
// are joined by rings wrapped with masks, and silence travels as mute flags beside the data.
// init_ssb_transmit has to set the sizes, tables and ring positions before either side runs.
float mic_bin_width;
int passband_low_bin, passband_high_bin;
// speech_t is half the passband width in bins, and speech_k0 is the microphone bin that lands on
// bin 0 of the speech block. With l = 3 and h = 30, speech_t is 15 - 1 = 14 and speech_k0 is 18.
int speech_t, speech_k0;
int speech_size, speech_size_log2;
int alc_size, alc_size_log2;
int alc_oversampling;
int output_size, output_size_log2;
// Each start/end pair describes a band wrapped around bin 0: start..size-1 holds the lower part
// and 0..end the upper. The three sizes share the same end; only the start moves with the
// transform length.
int speech_band_start, speech_band_end;
int alc_band_start, alc_band_end;
int output_band_start, output_band_end;
// How many times the planned output block was doubled to match what the opened device uses; stays
// 1 when the device block is not larger.
int output_block_factor = 1;

tx_clip_rings tx_clip;
float* mic_response;
float* alctimf;
int alctimf_mask;
// Both envelopes hold one power value per complex point, so a float position in alctimf is halved
// to index them.
float* alc_forward_peak;
float* alc_gain_envelope;
float* final_frame;
float* final_overlap;
float* output_overlap;
// One flag per ring step: N2 floats of tx_clip.timf, 2*N3 floats of tx_clip.fft and N3 floats of
// alctimf. A set flag means the data in that step must not be used, as it may be stale.
uint8_t* clip_mute;
uint8_t* refilter_mute;
uint8_t* alc_mute;

int mic_peak;
float gate_f_threshold, gate_t_threshold;
// Stays at or below 1: mic_agc lowers it at once, speech_processor_pass lets it creep back towards
// 1.
float mic_agc_gain = 1, mic_agc_decay;
float mic_gate_f, mic_gate_t;
float alc_decay, alc_hold;
int clip_sign = 1;
float clip_gain_scale;
// Peak powers of this and the previous output block, with 1 as the floor, so that the gain derived
// from them can only reduce.
float limiter_peak = 1, limiter_previous_peak = 1;
float tx_block_peak, tx_previous_block_peak;
// Position in alctimf in floats, not points, with a fraction; one complex point is a step of 2.
float tx_resample_position;
int tx_resample_count;
int tx_output_started;
int alc_write_position, alc_apply_position;
int mic_drops_seen;
void (*refilter_spectrum_hook)(const float* block);

namespace {
memalloc_entry ssb_memory[30];
float* mic_buffer;      // the 2F-point real transform
float* mic_table;       // its sin/cos table
uint16_t* mic_permute;  // its bit reversal
float* mic_window;      // F + 1
float* speech_table;    // N2 transform
uint16_t* speech_permute;
float* speech_window;   // N2/2 + 1
uint16_t* alc_permute;  // N3 transform
float* alc_table;
float* alc_window;         // N3/2 + 1
uint16_t* output_permute;  // OB transform
float* output_table;

// Rounds down, so it is exact only for powers of two: 512 gives 9, and 1000 gives 9 as well.
int log2_of(int n)
{
  int k = 0;
  while ((1 << (k + 1)) <= n) k++;
  return k;
}

// The passband entries of a block of M complex points: start..M-1, then
// 0..end (none when end is -1).
template <class F>
void for_passband(int start, int end, int M, F f)
{
  for (int j = start; j < M; j++) f(j);
  for (int j = 0; j <= end; j++) f(j);
}

// N3 still above OB halves the ALC oversampling; false when even that
// cannot bring it down.
bool fit_alc_to_output(int ob)
{
  while (alc_size > ob && alc_oversampling > 1) {
    alc_oversampling /= 2;
    alc_size /= 2;
  }
  if (alc_size > ob) {
    tvkerr(77676);
    return false;
  }
  return true;
}

// The tiny fallback keeps the delay computation from dividing by zero when the device has reported
// no rate.
float da_rate() { return snd[TXDA].interrupt_rate > 0 ? snd[TXDA].interrupt_rate : 1e-6f; }
}  // namespace

// Builds the curve in dB first and converts it to amplitudes afterwards. Slope is in dB per kHz
// counted from the low edge: with 25 Hz bins and a slope of 6, bin l + 40 gets 40 * 25 * 6 / 1000
// = 6 dB. ssb_mic_analysis multiplies each passband bin by the result.
void make_mic_response()
{
  const int l = passband_low_bin, h = passband_high_bin, F = tx_input_block_frames;
  float* G = mic_response;
  for (int k = 0; k < F; k++) G[k] = 0;
  for (int k = l; k <= h; k++) G[k] = float((k - l) * mic_bin_width * txssb.slope / 1000.0);
  // Bass and treble each act on the outer quarter of the band, growing towards the edge. With l =
  // 10 and h = 50, q is 10: bass ramps from bin 20 down to 10, treble from 40 up to 50.
  const int q = (h - l) / 4;
  for (int j = 0; j <= q; j++) G[l + q - j] += float((j + 1) * txssb.bass * mic_bin_width / 1000.0);
  for (int j = 0; j <= q; j++) G[h - q + j] += float((j + 1) * txssb.treble * mic_bin_width / 1000.0);
  double sum = 0;
  for (int k = l; k <= h; k++) {
    G[k] = float(pow(10.0, G[k] / 20.0));
    sum += double(G[k]) * G[k];
  }
  // Scaling to an rms of 1 keeps the tone settings from changing the overall level. The edge bins
  // are halved only after this, to soften the band limits.
  const float rms = float(sqrt(sum / (h - l + 1)));
  for (int k = l; k <= h; k++) G[k] /= rms;
  G[l] *= 0.5f;
  G[h] *= 0.5f;
}

// Works in a fixed order: passband, transform sizes, opening the output, correcting the sizes to
// the device's block, then memory and tables. The allocations depend on the final sizes, so
// nothing that changes N2, N3 or OB may move below them. Each early return leaves the set-up
// incomplete.
void init_ssb_transmit()
{
  init_tx_common(0.005f);
  tx_setup_hook();
  if (kill_requested()) return;
  set_tx_input_sizes();
  const int F = tx_input_block_frames;
  // The microphone transform spans 2F real samples, hence half the sampling rate divided by F.
  mic_bin_width = 0.5f * float(ui.tx_ad_speed) / float(F);
  int l = int(txssb.lowest_freq / mic_bin_width);
  // Bin 0 is kept out of the band, and h is held at least one bin above l so that the width is
  // never zero.
  if (l <= 0) l = 1;
  l = std::min(l, F / 3);
  int h = int(txssb.highest_freq / mic_bin_width);
  h = std::min(h, F / 2 - 2);
  h = std::max(h, l + 1);
  float w = (h + 1 - l) * mic_bin_width;
  // A single output channel carries a real signal and has half the bandwidth of an I/Q pair, so
  // the width counts double.
  if (ui.tx_da_channels == 1) w *= 2;
  if (w > 0.75f * ui.tx_da_speed) {
    float D = ui.tx_da_channels == 1 ? 0.5f * ui.tx_da_speed : float(ui.tx_da_speed);
    h = int(D / mic_bin_width + l);
  }
  passband_low_bin = l;
  passband_high_bin = h;
  // Shrinks the speech transform while the band fills too little of it. With F = 2048 and h - l =
  // 27 the limit is 16 * 32 = 512, so N2 goes 2048, 1024, 512.
  int n2 = F;
  while (n2 > 16 * int(1.2 * (h - l))) n2 /= 2;
  speech_size = n2;
  speech_size_log2 = log2_of(n2);
  // The two halves are divided separately, so odd edges matter. For l = 3 and h = 30 with N2 = 64
  // the band is 49..63 and 0..12, and bin 0 holds microphone bin 18.
  speech_t = h / 2 - l / 2;
  speech_band_start = n2 - 1 - speech_t;
  speech_band_end = h - l - 1 - speech_t;
  speech_k0 = h - speech_band_end;
  alc_oversampling = 1;
  alc_size = n2;
  // The narrowest passbands leave a band end of 0 or -1.
  const int q = n2 / std::max(speech_band_end, 1);
  // Raises the ALC rate when the band fills much of the block, so that peaks between points are
  // not missed. N2 = 64 with a band end of 12 gives q = 5; 6 is within the limit, so N3 doubles to
  // 128, and 12 ends the loop.
  while ((q + 1) * alc_oversampling <= 7) {
    alc_oversampling *= 2;
    alc_size *= 2;
  }
  tx_resample_ratio = 2.0f * ui.tx_da_speed / ui.tx_ad_speed;
  tx_ratio_scale = 0.5f;
  int ob = F;
  // Moves factors of two from the resampler into the output transform. The product of
  // tx_resample_ratio and tx_ratio_scale stays at output rate over input rate: equal rates start
  // as 2 * 0.5 and end as 1 * 1 with OB = 2F.
  while (tx_resample_ratio > 1.5f) {
    tx_resample_ratio /= 2;
    ob *= 2;
    tx_ratio_scale *= 2;
  }
  if (!fit_alc_to_output(ob)) return;
  snd[TXDA].framesize = ui.tx_da_channels * ui.tx_da_bytes;
  // An output block is half a transform, because successive transforms overlap by half.
  int planned = snd[TXDA].framesize * ob / 2;
  snd[TXDA].block_bytes = planned;
  open_tx_audio_output();
  // The open's own error stands: nothing after it may report another.
  if (kill_requested() || error_number.load() != 0) return;
  output_block_factor = 1;
  // The device may have settled on another block size. OB follows it in factors of two, and since
  // it can shrink here, N3 has to be checked against it a second time.
  while (snd[TXDA].block_bytes > planned) {
    output_block_factor *= 2;
    ob *= 2;
    planned *= 2;
  }
  while (snd[TXDA].block_bytes < planned && ob > 2) {
    output_block_factor = std::max(output_block_factor / 2, 1);
    ob /= 2;
    planned /= 2;
  }
  if (!fit_alc_to_output(ob)) return;
  output_size = ob;
  output_size_log2 = log2_of(ob);
  tx_output_block_frames = ob / 2;
  const int n3 = alc_size;
  alc_size_log2 = log2_of(n3);
  // The data held in the speech and ALC stages, expressed as time at the input rate, plus two
  // output blocks.
  tx_target_delay = float(3 * n2 + 3 * n3 / alc_oversampling) / ui.tx_ad_speed + 2 / da_rate();

  const int fsz = int(sizeof(float));
  init_memalloc(ssb_memory, 30);
  mem(1, &tx_mic.timf, tx_mic.timf_size * ui.tx_ad_bytes, 0);
  mem(2, &tx_mic.fft, 32 * n2 * fsz, 0);
  mem(3, &tx_clip.timf, 32 * n2 * fsz, 0);
  mem(4, &mic_buffer, 2 * F * fsz, 0);
  mem(5, &mic_table, 2 * F * fsz, 0);
  mem(6, &mic_permute, 2 * F * 2, 0);
  mem(7, &mic_window, (F + 1) * fsz, 0);
  mem(8, &mic_response, F * fsz, 0);
  // N2 never exceeds F, so sizing these two tables by F is enough.
  mem(9, &speech_table, F * fsz, 0);
  mem(10, &speech_permute, F * 2, 0);
  mem(11, &speech_window, (n2 / 2 + 1) * fsz, 0);
  mem(12, &tx_clip.fft, 64 * n3 * fsz, 0);
  mem(13, &alctimf, 64 * n3 * fsz, 0);
  mem(14, &alc_forward_peak, 32 * n3 * fsz, 0);
  mem(15, &alc_gain_envelope, 32 * n3 * fsz, 0);
  mem(16, &final_frame, 2 * ob * fsz, 0);
  mem(17, &final_overlap, n3 * fsz, 0);
  mem(18, &alc_permute, n3 * 2, 0);
  mem(19, &alc_table, n3 * fsz, 0);
  mem(20, &alc_window, (n3 / 2 + 1) * fsz, 0);
  mem(21, &txout, 2 * ob * fsz, 0);
  mem(22, &output_permute, ob * 2, 0);
  mem(23, &output_table, ob * fsz, 0);
  mem(24, &output_overlap, ob * fsz, 0);
  mem(25, &tx_da_block, ob * ui.tx_da_channels * 2, 0);
  // These lengths are the ring sizes divided by their steps: 32*N2 / N2, 64*N3 / (2*N3) and 64*N3
  // / N3. Changing a ring size means changing its flag array and the memset below too.
  mem(26, &clip_mute, 32, 0);
  mem(27, &refilter_mute, 32, 0);
  mem(28, &alc_mute, 64, 0);
  if (memalloc(&txmem_handle, "txmem") == 0) {
    tvkerr(1261);
    return;
  }
  // Ring positions are wrapped with these masks, which works only while N2 and N3 are powers of
  // two.
  tx_mic.fft_size = 32 * n2;
  tx_mic.fft_mask = tx_mic.fft_size - 1;
  tx_clip.timf_mask = 32 * n2 - 1;
  tx_clip.fft_size = 64 * n3;
  tx_clip.fft_mask = tx_clip.fft_size - 1;
  alctimf_mask = 64 * n3 - 1;

  const int logF = log2_of(F);
  build_bitrev_table16(2, logF, F, mic_permute);
  build_window_float(2, F, 2, mic_window);
  build_twiddles_float(2, F, mic_table);
  // Brings 32-bit samples down to the scale of 16-bit ones, so the thresholds and gains below suit
  // both formats.
  float ws = ui.tx_ad_bytes != 2 ? 1.0f / 65536 : 1.0f;
  ws *= 1.8838586e-5f / (n2 / 2);
  for (int i = 0; i <= F; i++) mic_window[i] *= ws;
  init_fft_tables(0, speech_size_log2, n2, speech_table, speech_permute);
  build_window_float(2, n2 / 2, 2, speech_window);
  // The window carries the scaling of a forward and backward transform pair. clip_gain_scale is
  // the inverse of this factor and recovers the bare window for the fades in rf_clipper.
  for (int i = 0; i <= n2 / 2; i++) speech_window[i] *= 1.0f / (1.62f * n2);
  memset(tx_mic.fft, 0, size_t(32 * n2) * sizeof(float));
  memset(tx_clip.timf, 0, size_t(32 * n2) * sizeof(float));
  memset(clip_mute, 0, 32);
  init_fft_tables(0, alc_size_log2, n3, alc_table, alc_permute);
  build_window_float(2, n3 / 2, 2, alc_window);
  for (int i = 0; i <= n3 / 2; i++) alc_window[i] *= 0.6172839506f / n3;
  memset(alctimf, 0, size_t(64 * n3) * sizeof(float));
  memset(tx_clip.fft, 0, size_t(64 * n3) * sizeof(float));
  memset(refilter_mute, 0, 32);
  memset(alc_mute, 0, 64);
  memset(alc_forward_peak, 0, size_t(32 * n3) * sizeof(float));
  memset(alc_gain_envelope, 0, size_t(32 * n3) * sizeof(float));
  memset(final_overlap, 0, size_t(n3) * sizeof(float));
  memset(output_overlap, 0, size_t(ob) * sizeof(float));
  init_fft_tables(0, output_size_log2, ob, output_table, output_permute);
  memset(final_frame, 0, size_t(2 * ob) * sizeof(float));

  alc_band_start = n3 - 1 - speech_t;
  alc_band_end = speech_band_end;
  output_band_start = ob - 1 - speech_t;
  output_band_end = speech_band_end;
  // Moving the band to bin 0 took speech_k0 bins off the audio frequency; this records the amount
  // in Hz.
  tx_fine_offset = speech_k0 * mic_bin_width;
  make_mic_response();

  gate_f_threshold = float(pow(10.0, (txssb.mic_f_threshold - 100) / 10.0));
  // The total-power threshold is set relative to the per-bin one. Settings of 60 and 20 give 1e-4
  // for a bin and 10^-1 for the sum.
  gate_t_threshold = float(pow(10.0, (txssb.mic_f_threshold + txssb.mic_t_threshold - 90) / 10.0));
  mic_agc_gain = 1;
  // The factor applies once per block. A time of 100 with 25 Hz bins gives 2.718^-0.04, about
  // 0.96; a time of 0 gives 0, which restores full gain at the next block.
  mic_agc_decay =
      txssb.mic_agc_time > 0 ? float(pow(2.718, -100.0 / (txssb.mic_agc_time * mic_bin_width))) : 0.0f;
  alc_decay = float(pow(2.718, -40.0 / ui.tx_ad_speed));
  alc_hold = 0;
  reset_tx_rate_control();
  clip_sign = 1;
  clip_gain_scale = 1.62f * n2;
  memcheck(1, ssb_memory, txmem_handle);
  set_tx_sample_formats();
  set_tx_nco_frequency();
  limiter_peak = limiter_previous_peak = 1;
  tx_block_peak = tx_previous_block_peak = 0;
  tx_resample_position = 0;
  tx_resample_count = 0;
  reset_tx_mic_rings();
  mic_drops_seen = 0;
  tx_clip.timf_write = tx_clip.timf_read = 0;
  tx_clip.fft_write = tx_clip.fft_read = 0;
  tx_clip.fft_drops = 0;
  alc_write_position = alc_apply_position = 0;
  tx_output_started = 0;
  txout_fill = 0;
  mic_peak = 0;
}

// ---- microphone analysis (TxAD) ----------------------------------------------

void ssb_mic_analysis()
{
  const int F = tx_input_block_frames, N2 = speech_size, ch = ui.tx_ad_channels;
  const int w = tx_mic.timf_write.load(std::memory_order_relaxed);
  int r = tx_mic.timf_read.load(std::memory_order_relaxed);
  if (ring_fill(w, r, tx_mic.timf_mask) < 2 * tx_input_block_samples) return;
  const bool wide = ui.tx_ad_bytes != 2;
  const int16_t* s16 = static_cast<const int16_t*>(tx_mic.timf);
  const int32_t* s32 = static_cast<const int32_t*>(tx_mic.timf);
  // Reads the first channel of a frame; further channels are skipped by the step of ch.
  auto sample = [&](int frame) {
    int at = (r + frame * ch) & tx_mic.timf_mask;
    return wide ? s32[at] : int32_t(s16[at]);
  };
  int peak = mic_peak;
  for (int i = 0; i < F; i++) {
    // The window is symmetric and stored as one half, so each step loads a sample from the front
    // and its mirror from the back.
    int32_t a = sample(i), b = sample(2 * F - 1 - i);
    mic_buffer[mic_permute[i]] = float(a) * mic_window[i];
    mic_buffer[mic_permute[2 * F - 1 - i]] = float(b) * mic_window[i];
    // Negating INT32_MIN would overflow, so it is replaced by the largest positive value.
    int32_t ma = a < 0 ? (a == INT32_MIN ? INT32_MAX : -a) : a;
    int32_t mb = b < 0 ? (b == INT32_MIN ? INT32_MAX : -b) : b;
    peak = std::max(peak, std::max(ma, mb));
  }
  mic_peak = peak;
  // The input is released before the room check: a stalled consumer costs spectra but never lets
  // the sample ring back up.
  tx_mic.timf_read.store((r + tx_input_block_samples) & tx_mic.timf_mask, std::memory_order_relaxed);
  // A consumer that has not made room for the block loses it.
  const int fw = tx_mic.fft_write.load(std::memory_order_relaxed);
  const int fr = tx_mic.fft_read.load(std::memory_order_acquire);
  // One slot always stays free, since a completely full ring would look empty. Of the 16 slots of
  // 2*N2 floats at most 15 are pending.
  if (ring_fill(fw, fr, tx_mic.fft_mask) > tx_mic.fft_size - 1 - 2 * N2) {
    tx_mic.fft_drops.fetch_add(1, std::memory_order_release);
    return;
  }
  fft_split_radix_real(mic_buffer, 2 * F, log2_of(F), mic_table);
  float* z = tx_mic.fft + fw;
  const int t = speech_t, e = speech_band_end;
  for (int j = e + 1; j <= N2 - t - 2; j++) z[2 * j] = z[2 * j + 1] = 0;
  int k = passband_low_bin;
  // The real transform keeps the two parts of bin k at k and 2F - k. k rises from the low passband
  // bin while j runs through the wrapped band.
  for_passband(speech_band_start, e, N2, [&](int j) {
    z[2 * j] = mic_buffer[2 * F - k] * mic_response[k];
    z[2 * j + 1] = mic_buffer[k] * mic_response[k];
    k++;
  });
  // The release store comes last, so a consumer that sees the new index also sees the finished
  // block.
  tx_mic.fft_write.store((fw + 2 * N2) & tx_mic.fft_mask, std::memory_order_release);
}

// Once blocks have been lost the queue no longer continues without a gap, so the waiting ones are
// abandoned and processing resumes with the next block written. Moving the read index here is
// allowed because this runs on the consumer's side.
void follow_mic_drops()
{
  int d = tx_mic.fft_drops.load(std::memory_order_acquire);
  if (d == mic_drops_seen) return;
  mic_drops_seen = d;
  tx_mic.fft_read.store(tx_mic.fft_write.load(std::memory_order_acquire), std::memory_order_release);
}

// ---- gate, AGC, clipper, re-filter ---------------------------------------------

static float* speech_block() { return tx_mic.fft + tx_mic.fft_read.load(std::memory_order_relaxed); }

// Clears each bin at or below mic_gate_f, then the whole band if the power that survived is under
// mic_gate_t. Returns the number of bins kept; 0 makes the rest of the pass treat the block as
// silence.
int mic_noise_gate(float* sum)
{
  float* z = speech_block();
  const int N2 = speech_size;
  double s = 0;
  int count = 0;
  for_passband(speech_band_start, speech_band_end, N2, [&](int j) {
    float p = z[2 * j] * z[2 * j] + z[2 * j + 1] * z[2 * j + 1];
    if (p > mic_gate_f) {
      s += p;
      count++;
    } else {
      z[2 * j] = z[2 * j + 1] = 0;
    }
  });
  if (count > 0 && s < mic_gate_t) {
    for_passband(speech_band_start, speech_band_end, N2, [&](int j) { z[2 * j] = z[2 * j + 1] = 0; });
    count = 0;
  }
  *sum = float(s);
  return count;
}

// Cuts the gain immediately when the block would exceed 1: with G = 2 and an rms sum of 1,
// mic_agc_gain drops from 1 to 0.5. On return *sum holds an amplitude instead of the power it came
// in with.
void mic_agc(float* sum)
{
  float* z = speech_block();
  const float r = std::sqrt(*sum);
  const float G = float(pow(10.0, txssb.mic_gain / 20.0));
  const int n = passband_high_bin + 1 - passband_low_bin;
  if (mic_agc_gain * r * G > 1) mic_agc_gain = 1 / (r * G);
  const float f = G * mic_agc_gain * n * float(pow(10.0, (txssb.mic_out_gain - 60) / 20.0));
  for_passband(speech_band_start, speech_band_end, speech_size, [&](int j) {
    z[2 * j] *= f;
    z[2 * j + 1] *= f;
  });
  *sum = r;
}

// Transforms the block to time in place, where rf_clipper then reads it, so it has to run before
// that call. A result of 0 means mute, and with no bins kept the block is not even transformed.
float speech_clip_gain(int kept, float* peak)
{
  *peak = 0;
  if (kept <= 0) return 0;
  float* z = speech_block();
  fft_radix2_dif_perm16_conj(speech_size, speech_size_log2, z, speech_table, speech_permute, 0);
  float p = 0;
  for (int i = 0; i < speech_size; i++) p = std::max(p, z[2 * i] * z[2 * i] + z[2 * i + 1] * z[2 * i + 1]);
  if (!(p > 1e-9f)) return 0;
  *peak = std::sqrt(p);
  // The ceiling keeps weak blocks from being raised to full level: at an AGC gain of 1 the result
  // is at most 10.
  return std::min(1 / *peak, 10 / mic_agc_gain);
}

namespace {
// Both values are powers measured before limiting, so they show how hard the clipper works.
struct clip_levels {
  float largest, sum;
};
// The fade paths' treatment of one sample.
void keep_rule(float* y, clip_levels* lv)
{
  float p = y[0] * y[0] + y[1] * y[1];
  if (lv->largest < 1e-7f && p < 1e-7f) {
    y[0] = y[1] = 0;
    return;
  }
  lv->sum += p;
  lv->largest = std::max(lv->largest, p);
  if (p > 1) {
    float q = 1 / std::sqrt(p);
    y[0] *= q;
    y[1] *= q;
  }
}
}  // namespace

// Overlap-adds the block into tx_clip.timf and limits each finished point to magnitude 1 while
// keeping its phase. A gain of 0 marks silence: its first block fades out the old overlap, and the
// first block after silence fades in. Both ring indices advance in every case, which keeps the
// flags aligned with the data.
void rf_clipper(float gain, float* largest, float* sum)
{
  const int N2 = speech_size, half = N2 / 2;
  clip_levels lv{0, 0};
  // Successive blocks advance by half the transform, so a block shifted
  // down by an odd number of bins changes sign from one to the next.
  const bool odd = (speech_k0 & 1) != 0;
  if (odd) clip_sign = -clip_sign;
  const int W = tx_clip.timf_write;
  const int next = (W + N2) & tx_clip.timf_mask;
  const bool now_muted = gain == 0;
  clip_mute[W / N2] = now_muted;
  const bool prev_muted = clip_mute[((W - N2) & tx_clip.timf_mask) / N2] != 0;
  const float h = float(pow(10.0, txssb.rf1_gain / 20.0)) * gain;
  float* x = speech_block();
  float* y = tx_clip.timf + W;
  float* o = tx_clip.timf + next;
  auto store_overlap = [&]() {
    // The overlap is kept without clip_sign, which is applied when it is summed. As the sign flips
    // before then for an odd shift, the negated factor makes both halves of one block come out
    // with equal sign.
    const float f = odd ? -h : h;
    for (int i = 0; i < half; i++) {
      o[2 * i] = f * x[2 * (half + i)];
      o[2 * i + 1] = f * x[2 * (half + i) + 1];
    }
  };
  if (!now_muted && !prev_muted) {
    for (int i = 0; i < half; i++) {
      float a = clip_sign * (h * x[2 * i] + y[2 * i]);
      float b = clip_sign * (h * x[2 * i + 1] + y[2 * i + 1]);
      float p = a * a + b * b;
      lv.sum += p;
      lv.largest = std::max(lv.largest, p);
      if (p > 1) {
        float q = 1 / std::sqrt(p);
        a *= q;
        b *= q;
      }
      y[2 * i] = a;
      y[2 * i + 1] = b;
    }
    store_overlap();
  } else if (now_muted && !prev_muted) {
    // Walks backwards from the last sample with the rising half window, so the old overlap fades
    // to nothing.
    for (int k = 0; k < half; k++) {
      float* s = y + 2 * (half - 1 - k);
      float f = clip_sign * clip_gain_scale * speech_window[k];
      s[0] *= f;
      s[1] *= f;
      keep_rule(s, &lv);
    }
    for (int i = 0; i < N2; i++) o[i] = 0;
  } else if (!now_muted && prev_muted) {
    for (int j = 0; j < half; j++) {
      float f = clip_gain_scale * clip_sign * h * speech_window[j];
      y[2 * j] = x[2 * j] * f;
      y[2 * j + 1] = x[2 * j + 1] * f;
      keep_rule(y + 2 * j, &lv);
    }
    store_overlap();
  }
  *largest = lv.largest;
  *sum = lv.sum;
  // Releasing the slot must come after the last read of x, since the analysis may then overwrite
  // it.
  tx_clip.timf_write = next;
  tx_mic.fft_read.store((tx_mic.fft_read.load(std::memory_order_relaxed) + 2 * N2) & tx_mic.fft_mask,
                        std::memory_order_release);
}

// Clipping spreads energy outside the speech band. Each pair of half blocks is windowed and
// transformed back, and bins outside the band are cleared. The loop moves on by half a transform
// per turn and consumes its input even when the output has no slot left.
void refilter_clipped()
{
  const int N2 = speech_size, N3 = alc_size, half = N2 / 2;
  while (ring_fill(tx_clip.timf_write, tx_clip.timf_read, tx_clip.timf_mask) >= 2 * N2) {
    const int R = tx_clip.timf_read;
    const bool room =
        ring_fill(tx_clip.fft_write, tx_clip.fft_read, tx_clip.fft_mask) <= tx_clip.fft_size - 1 - 2 * N3;
    if (!room) {
      tx_clip.fft_drops++;
    } else {
      const int slot = tx_clip.fft_write / (2 * N3);
      if (!clip_mute[R / N2]) {
        float* z = tx_clip.fft + tx_clip.fft_write;
        for (int i = 0; i < half; i++) {
          const float* a = tx_clip.timf + ((R + 2 * i) & tx_clip.timf_mask);
          const float* b = tx_clip.timf + ((R + 2 * (N2 - 1 - i)) & tx_clip.timf_mask);
          z[2 * i] = a[0] * speech_window[i];
          z[2 * i + 1] = a[1] * speech_window[i];
          z[2 * (N2 - 1 - i)] = b[0] * speech_window[i];
          z[2 * (N2 - 1 - i) + 1] = b[1] * speech_window[i];
        }
        fft_radix2_dif_perm16(N2, speech_size_log2, z, speech_table, speech_permute, 0);
        // The hook sees the spectrum before the out-of-band bins are cleared, so it includes the
        // products of clipping.
        if (tx_screen_active.load(std::memory_order_relaxed)) {
          yield_cpu();
          if (refilter_spectrum_hook) refilter_spectrum_hook(z);
        }
        for (int j = speech_band_end + 1; j < speech_band_start; j++) z[2 * j] = z[2 * j + 1] = 0;
        refilter_mute[slot] = 0;
      } else {
        refilter_mute[slot] = 1;
      }
      tx_clip.fft_write = (tx_clip.fft_write + 2 * N3) & tx_clip.fft_mask;
    }
    tx_clip.timf_read = (R + N2) & tx_clip.timf_mask;
  }
}

// ---- ALC, resampler, final stage ---------------------------------------------------

float alc_envelope(float* sum)
{
  const int N2 = speech_size, N3 = alc_size, half = N3 / 2;
  const int mask = alctimf_mask;
  const int slot = tx_clip.fft_read / (2 * N3);
  const bool prev_muted = refilter_mute[(slot + 31) & 31] != 0;
  const bool muted = refilter_mute[slot] != 0;
  const int g = alc_write_position;
  double s = 0;
  float largest = 0;
  float* a = alctimf + g;
  float* fp = alc_forward_peak + g / 2;
  auto follow = [&](int i) {
    float p = a[2 * i] * a[2 * i] + a[2 * i + 1] * a[2 * i + 1];
    s += p;
    largest = std::max(largest, p);
    alc_hold = std::max(alc_hold * alc_decay, p);
    fp[i] = alc_hold;
  };
  float* z = tx_clip.fft + tx_clip.fft_read;
  if (muted) {
    if (prev_muted) {
      alc_hold = 0;
      alc_mute[g / N3] = 1;
    } else {
      // The first muted slot still has the tail of the previous transform at this position, so it
      // is measured as usual. Only from the second one on is the step marked mute.
      alc_mute[g / N3] = 0;
      for (int i = 0; i < half; i++) follow(i);
    }
  } else {
    alc_mute[g / N3] = 0;
    if (N2 < N3) {
      // Widens the spectrum from N2 to N3 points by moving the lower half-band to the new top end.
      // Going from the top down keeps a source bin from being overwritten before it is copied.
      for (int j = N2 - 1, k = N3 - 1; j >= speech_band_start; j--, k--) {
        z[2 * k] = z[2 * j];
        z[2 * k + 1] = z[2 * j + 1];
      }
    }
    for (int j = speech_band_end + 1; j < alc_band_start; j++) z[2 * j] = z[2 * j + 1] = 0;
    fft_radix2_dif_perm16_conj(N3, alc_size_log2, z, alc_table, alc_permute, 0);
    for (int i = 0; i < half; i++) {
      if (prev_muted) {
        a[2 * i] = z[2 * i];
        a[2 * i + 1] = z[2 * i + 1];
      } else {
        a[2 * i] += z[2 * i];
        a[2 * i + 1] += z[2 * i + 1];
      }
      follow(i);
    }
  }
  if (!alc_mute[g / N3]) {
    float m = 0;
    float* env = alc_gain_envelope + g / 2;
    for (int i = half - 1; i >= 0; i--) {
      m = std::max(m * alc_decay, fp[i]);
      env[i] = m;
    }
    // Carries the approach to a peak back into earlier steps. It ends where the decayed value no
    // longer exceeds the forward peak, or near the resampler's position, so the envelope is never
    // set below the forward peak.
    float v = env[0];
    const int stop = int(tx_resample_position + 4 + (mask + 1)) & mask;
    int pos = g;
    for (;;) {
      pos = (pos - 1) & mask;
      if (pos == stop) break;
      v *= alc_decay;
      if (!(v > alc_forward_peak[pos / 2])) break;
      alc_gain_envelope[pos / 2] = v;
    }
  }
  alc_write_position = (g + N3) & mask;
  // The second half of the transform waits here for the next call to add to it; silence stores
  // zeros.
  float* o = alctimf + alc_write_position;
  for (int i = 0; i < half; i++) {
    o[2 * i] = muted ? 0 : z[2 * (half + i)];
    o[2 * i + 1] = muted ? 0 : z[2 * (half + i) + 1];
  }
  tx_clip.fft_read = (tx_clip.fft_read + 2 * N3) & tx_clip.fft_mask;
  *sum = float(s);
  return largest;
}

// Divides by the root of the envelope where that exceeds 1: an envelope of 4 halves the amplitude.
// As the envelope is at least the power of its point, no point leaves with a power above 1, apart
// from rounding.
float alc_apply(float* sum)
{
  const int N3 = alc_size, mask = alctimf_mask;
  const int a = alc_apply_position;
  double s = 0;
  float largest = 0;
  float* x = alctimf + a;
  if (alc_mute[a / N3]) {
    // The interpolator may reach across the edge of a muted step, so stale values must become real
    // zeros.
    for (int i = 0; i < N3; i++) x[i] = 0;
  } else {
    auto power_at = [&](int pos) {
      const float* y = alctimf + (pos & mask);
      return y[0] * y[0] + y[1] * y[1];
    };
    const float p1 = power_at(a - 2), p2 = power_at(a - 4);
    for (int i = 0; i < N3 / 2; i++) {
      float* y = x + 2 * i;
      float m = alc_gain_envelope[a / 2 + i];
      if (m > 1) {
        float q = 1 / std::sqrt(m);
        y[0] *= q;
        y[1] *= q;
      }
      float p = y[0] * y[0] + y[1] * y[1];
      if (p < 1e-7f && p1 < 1e-7f && p2 < 1e-7f) {
        float* before = alctimf + ((a + 2 * i - 2) & mask);
        before[0] = before[1] = 0;
      }
      s += p;
      largest = std::max(largest, p);
    }
  }
  alc_apply_position = (a + N3) & mask;
  *sum = float(s);
  return largest;
}

void start_tx_output()
{
  if (!tx_output_started) {
    // Output begins only after a reserve has built up, so the resampler does not run dry at once.
    // This wait happens once per run.
    const int ready = (alc_apply_position - int(tx_resample_position)) & alctimf_mask;
    if (ready <= 2 * output_block_factor * alc_size) return;
    tx_output_started = 1;
    tx_resample_count = 0;
  }
  resample_tx_output();
}

// Interpolates between ALC points to the output rate and calls make_tx_output for each full block.
// When input runs out it returns in mid-block; tx_resample_count and final_frame keep the progress
// for the next call.
void resample_tx_output()
{
  const int N3 = alc_size, S = output_block_factor;
  const int mask = alctimf_mask, m2 = mask & ~1, ring = mask + 1;
  for (;;) {
    const float P = tx_resample_position;
    while (tx_resample_count <= N3 * S - 2) {
      const float t0 = tx_resample_count / tx_resample_ratio;
      const float t1 = (tx_resample_count + 2) / tx_resample_ratio;
      int x0 = int(P + t0 + 1) & m2, x1 = int(P + 1 + t1) & m2;
      // A larger gap comes from a low ratio or the ring's end; equal positions come from a high
      // ratio. Both are replaced by neighbouring points, as the weights below assume a spacing of
      // one point.
      if (std::abs(x1 - x0) > 2) {
        int mid = int(P + (t0 + t1) / 2);
        x0 = mid & m2;
        x1 = (mid + 2) & m2;
      } else if (x0 == x1) {
        x0 = int(P + t0) & m2;
        if (x0 == x1) x1 = (x0 + 2) & m2;
      }
      const int x2 = (x1 + 2) & m2;
      // The last of the four points must already have passed alc_apply, otherwise the output would
      // contain unlevelled samples.
      if (((alc_apply_position + ring - x2) & mask) <= 4) return;
      float re = 0, im = 0;
      if (!(alc_mute[x0 / N3] && alc_mute[x1 / N3])) {
        float d = P + t0 - x0;
        // Undoes the wrap when x0 has passed the ring's end but the unwrapped position has not.
        if (d > ring / 2) d -= ring;
        const float u = d * 0.5f;
        // Cubic weights for points at -1, 0, 1 and 2. They sum to 1: u = 0 takes x0 alone, u = 0.5
        // gives -0.0625, 0.5625, 0.5625, -0.0625.
        const float w[4] = {-u * (u - 1) * (u - 2) / 6, (u + 1) * (u - 1) * (u - 2) / 2,
                            -(u + 1) * u * (u - 2) / 2, (u + 1) * u * (u - 1) / 6};
        const int at[4] = {(x0 - 2) & m2, x0, x1, x2};
        for (int k = 0; k < 4; k++) {
          re += w[k] * alctimf[at[k]];
          im += w[k] * alctimf[at[k] + 1];
        }
        const float p = re * re + im * im;
        tx_block_peak = std::max(tx_block_peak, p);
        limiter_peak = std::max(limiter_peak, p);
      }
      final_frame[N3 + tx_resample_count] = re;
      final_frame[N3 + tx_resample_count + 1] = im;
      tx_resample_count += 2;
    }
    tx_resample_position += float(N3 * S) / tx_resample_ratio;
    if (tx_resample_position >= ring) tx_resample_position -= ring;
    // Interpolation can overshoot the levelled peaks. A peak power of 1.44 in this or the previous
    // block gives a gain of 0.83.
    make_tx_output(std::sqrt(1 / std::max(limiter_previous_peak, limiter_peak)));
    tx_previous_block_peak = tx_block_peak;
    limiter_previous_peak = limiter_peak;
    tx_block_peak = 0;
    limiter_peak = 1;
    tx_resample_count = 0;
  }
}

// Joins the previous half frame and the new one under the window, filters and widens the spectrum,
// transforms it to the output length and shifts it with the oscillator. The gain is applied as the
// new half is stored, so neighbouring gains cross-fade.
void make_tx_output(float gain)
{
  const int N3 = alc_size, OB = output_size, half = N3 / 2, frames = tx_output_block_frames;
  normalize_tx_phasor();
  float* f = final_frame;
  for (int i = 0; i < half; i++) {
    float* n = f + 2 * (half + i);
    f[2 * i] = alc_window[i] * final_overlap[2 * i];
    f[2 * i + 1] = alc_window[i] * final_overlap[2 * i + 1];
    // Saved before n is windowed, since the next call applies the opposite slope to the same
    // points.
    final_overlap[2 * i] = gain * n[0];
    final_overlap[2 * i + 1] = gain * n[1];
    const float w = gain * alc_window[half - 1 - i];
    n[0] *= w;
    n[1] *= w;
  }
  fft_radix2_dif_perm16(N3, alc_size_log2, f, alc_table, alc_permute, 0);
  if (OB < N3) {
    tvkerr(77676);
  } else if (OB > N3) {
    for (int j = N3 - 1, k = OB - 1; j >= half; j--, k--) {
      f[2 * k] = f[2 * j];
      f[2 * k + 1] = f[2 * j + 1];
    }
    const int eo = output_band_end, vo = output_band_start;
    // Tapers the bins beyond the band from both sides towards the middle. With a band end of 12
    // the factor is 1 at j = 0, 0.75 at j = 6 and 0 at j = 12, where everything in between is
    // cleared, including old copies of the moved bins.
    for (int j = 0;; j++) {
      const int lo = eo + 1 + j, hi = vo - 1 - j;
      if (lo > hi) break;
      if (lo < 0) {
        tvkerr(77676);
        break;
      }
      float factor = 1;
      if (j > 0) factor = eo > 0 ? 1 - float(j) * float(j) / (float(eo) * float(eo)) : 0;
      if (factor <= 0) {
        for (int k = lo; k <= hi; k++) f[2 * k] = f[2 * k + 1] = 0;
        break;
      }
      f[2 * lo] *= factor;
      f[2 * lo + 1] *= factor;
      if (hi != lo) {
        f[2 * hi] *= factor;
        f[2 * hi + 1] *= factor;
      }
    }
  }
  // With output switched off a block of zeros is still sent, and the overlap is cleared so that no
  // old speech appears when it is switched on again.
  if (!tx_output_on.load(std::memory_order_relaxed)) {
    for (int i = 0; i < OB; i++) output_overlap[i] = 0;
    for (int i = 0; i < 2 * frames; i++) txout[i] = 0;
  } else {
    fft_radix2_dif_perm16_conj(OB, output_size_log2, f, output_table, output_permute, 0);
    double c, s;
    tx_nco_step_snapshot(&c, &s);
    const float A = tx_output_amplitude.load(std::memory_order_relaxed);
    // Looks at two blocks because the overlap still carries the previous one. The pilot changes
    // sign at each frame, so it lies at half the output rate.
    const bool pilot = tx_block_peak >= 1e-4f || tx_previous_block_peak >= 1e-4f;
    double pr = tx_nco_phasor[0], pi = tx_nco_phasor[1];
    for (int j = 0; j < frames; j++) {
      tx_pilot_amplitude = -tx_pilot_amplitude;
      const float p = pilot ? tx_pilot_amplitude : 0;
      const double re = pr * c + pi * s;
      const double im = pi * c - pr * s;
      pr = re;
      pi = im;
      const float zr = output_overlap[2 * j] + f[2 * j];
      const float zi = output_overlap[2 * j + 1] + f[2 * j + 1];
      txout[2 * j] = A * float(re * zr - im * zi) + p;
      txout[2 * j + 1] = A * float(re * zi + im * zr) - p;
    }
    for (int i = 0; i < OB; i++) output_overlap[i] = f[OB + i];
    tx_nco_phasor[0] = pr;
    tx_nco_phasor[1] = pi;
  }
  const int cl_timf = ring_fill(tx_clip.timf_write, tx_clip.timf_read, tx_clip.timf_mask);
  const int mfft = ring_fill(tx_mic.fft_write.load(std::memory_order_acquire),
                             tx_mic.fft_read.load(std::memory_order_relaxed), tx_mic.fft_mask);
  const int clfft = ring_fill(tx_clip.fft_write, tx_clip.fft_read, tx_clip.fft_mask);
  const int alc = (alc_write_position + 4 - int(tx_resample_position)) & alctimf_mask;
  const int mtimf = ring_fill(tx_mic.timf_write.load(std::memory_order_acquire),
                              tx_mic.timf_read.load(std::memory_order_relaxed), tx_mic.timf_mask);
  // Converts each ring to a common measure: spectra count half because their blocks overlap, and
  // ALC data is divided by its oversampling.
  tx_pending_input =
      cl_timf + mfft / 2 + (clfft / 2 + alc) / alc_oversampling + 2 * (tx_input_queued() + mtimf);
  write_tx_output_block();
}

// Applies the ALC only to steps at least 3*N3 floats behind the write position, because later
// calls of alc_envelope can still raise the envelope there.
void speech_output_stages()
{
  float sum;
  if (tx_clip.fft_drops != 0) {
    // The re-filter lost slots while the output was full: go on from
    // what it wrote last.
    tx_clip.fft_drops = 0;
    tx_clip.fft_read = tx_clip.fft_write;
  }
  while (tx_clip.fft_read != tx_clip.fft_write) alc_envelope(&sum);
  while (((alc_write_position - alc_apply_position) & alctimf_mask) >= 3 * alc_size) alc_apply(&sum);
  start_tx_output();
}

void speech_processor_pass()
{
  follow_mic_drops();
  const int r = tx_mic.fft_read.load(std::memory_order_relaxed);
  if (r == tx_mic.fft_write.load(std::memory_order_acquire)) return;
  // Recovery towards 1 by one step per block: with a decay of 0.96 a gain of 0.5 becomes 0.52.
  // Both gate thresholds follow the square of the gain because they are compared with powers.
  mic_agc_gain = 1 + mic_agc_decay * (mic_agc_gain - 1);
  mic_gate_f = mic_agc_gain * mic_agc_gain * gate_f_threshold;
  mic_gate_t = mic_agc_gain * mic_agc_gain * gate_t_threshold;
  float sum;
  int n = mic_noise_gate(&sum);
  if (n > 0) mic_agc(&sum);
  // Applied after the block was scaled, so it limits where the recovery starts and holds the
  // ceiling in speech_clip_gain to 100.
  if (mic_agc_gain < 0.1f) mic_agc_gain = 0.1f;
  float peak;
  float g = speech_clip_gain(n, &peak);
  float largest;
  rf_clipper(g, &largest, &sum);
  refilter_clipped();
  // With the output nearly full the block stays in tx_clip.fft for a later pass. The clipper and
  // re-filter have run by then, so the microphone ring keeps emptying.
  if (tx_output_queued() >= snd[TXDA].buffer_frames - 2 * snd[TXDA].block_frames) return;
  speech_output_stages();
}
