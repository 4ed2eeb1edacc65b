// The transmitter's common frame.
#include "tx/tx_core.h"

#include <cmath>

#include "frame/errors.h"
#include "frame/graph_window.h"
#include "frame/memory.h"
#include "frame/mode_params.h"
#include "frame/services.h"
#include "frame/threads.h"
#include "frame/userint.h"
#include "io/converter_units.h"
#include "io/wave_audio.h"
#include "rxchain/receive_sizes.h"
#include "tx/tx_setup.h"

// Holds the state the transmit modes share and the steps around their processing: levels and block
// sizes, the oscillator's phase step, sample conversion, and the control of the resampling ratio.
// init_tx_common comes first, because set_tx_input_sizes works from the block it sets up;
// set_tx_sample_formats has to run before write_tx_output_block, which picks its sample layout
// from it. Each output block also feeds a delay measurement that slowly trims tx_resample_ratio.
int tx_input_block_frames;
int tx_input_block_samples;
int tx_input_block_log2;
int tx_input_block_half;
int tx_ad_format;
int tx_da_format;
tx_mic_rings tx_mic;

float* txout;
int txout_fill;
int tx_output_block_frames;
void* tx_da_block;
float tx_resample_ratio;
float tx_ratio_scale;
float tx_target_delay;
int tx_pending_input;
int tx_block_count;
float tx_delay_sum;
float tx_delay_error;

float tx_pilot_amplitude;
std::atomic<float> tx_output_amplitude{1.0f};
double tx_nco_phasor[2] = {1.0, 0.0};
float tx_fine_offset;
std::atomic<int> tx_output_on{0};
std::atomic<int> tx_screen_active{0};
void* txmem_handle = nullptr;

namespace {
// Odd while a new step is being stored, even when the pair is complete.
std::atomic<uint32_t> nco_sequence{0};
std::atomic<double> nco_cos{1.0}, nco_sin{0.0};
}  // namespace

bool tx_cw_type_mode(int mode)
{
  return mode == mode_weak_cw || mode == mode_normal_cw || mode == mode_meteor_cw || mode == mode_qrss ||
         mode == mode_radar;
}

// The pair is stored with release and read with acquire: a reader that
// sees a new half also sees the odd count stored before it, so its second
// look at the count tells it to try again.
void publish_tx_nco_step(double c, double s)
{
  // The count is read and then stored, not incremented atomically, so this works for one
  // publishing thread at a time.
  uint32_t q = nco_sequence.load(std::memory_order_relaxed);
  nco_sequence.store(q + 1, std::memory_order_relaxed);
  nco_cos.store(c, std::memory_order_release);
  nco_sin.store(s, std::memory_order_release);
  nco_sequence.store(q + 2, std::memory_order_release);
}

// Repeats until the count is even and unchanged around both reads, so cosine and sine come from
// the same step.
void tx_nco_step_snapshot(double* c, double* s)
{
  for (;;) {
    uint32_t q = nco_sequence.load(std::memory_order_acquire);
    double a = nco_cos.load(std::memory_order_acquire);
    double b = nco_sin.load(std::memory_order_acquire);
    if ((q & 1) == 0 && nco_sequence.load(std::memory_order_relaxed) == q) {
      *c = a;
      *s = b;
      return;
    }
  }
}

// The step is the phase advance per output sample: 0.001 MHz with no corrections at 48000 samples
// per second gives 0.131 radians, or 7.5 degrees. A speed of 1 stands in when none is set, to
// avoid dividing by zero.
void set_tx_nco_frequency()
{
  double mhz = tx_offset_mhz.load(std::memory_order_relaxed);
  double hz = tx_unit_freq_correction.load(std::memory_order_relaxed);
  double speed = ui.tx_da_speed > 0 ? ui.tx_da_speed : 1;
  double angle = (mhz * 1e6 + hz + tx_fine_offset) * 2 * M_PI / speed;
  publish_tx_nco_step(cos(angle), sin(angle));
}

// Rounding in repeated rotation lets the length drift from 1. A zero, infinite or NaN length
// cannot be divided out, so the phasor starts again at phase zero.
void normalize_tx_phasor()
{
  double m = hypot(tx_nco_phasor[0], tx_nco_phasor[1]);
  if (!(m > 0) || !std::isfinite(m)) {
    tx_nco_phasor[0] = 1;
    tx_nco_phasor[1] = 0;
    return;
  }
  tx_nco_phasor[0] /= m;
  tx_nco_phasor[1] /= m;
}

void init_tx_common(float block_seconds)
{
  tx_pilot_amplitude = float(pow(10.0, -ui.tx_pilot_tone_db / 20.0));
  // The level is attenuation in dB: 20 gives an amplitude of 0.1.
  tx_output_amplitude.store(float(pow(10.0, -tg.level_db / 20.0)), std::memory_order_relaxed);
  tx_nco_phasor[0] = 1;
  tx_nco_phasor[1] = 0;
  tx_input_block_frames = int(block_seconds * ui.tx_ad_speed);
  // The frame count must be settled before block_bytes is derived from it.
  make_power_of_two(&tx_input_block_frames);
  snd[TXAD].framesize = ui.tx_ad_bytes * ui.tx_ad_channels;
  snd[TXAD].block_bytes = snd[TXAD].framesize * tx_input_block_frames;
  create_semaphore(SEM_TX_OUTPUT);
  sleep_microseconds(200000);
}

void set_tx_input_sizes()
{
  // Samples count each channel: 128 stereo frames are 256 samples, log2 of the frames is 7, and
  // timf_size is 4096. The mask works only when that size is a power of two.
  tx_input_block_samples = snd[TXAD].block_bytes / ui.tx_ad_bytes;
  int frames = tx_input_block_frames;
  int n = 0;
  while ((1 << (n + 1)) <= frames) n++;
  tx_input_block_log2 = n;
  tx_input_block_half = frames / 2;
  tx_mic.timf_size = 16 * tx_input_block_samples;
  tx_mic.timf_mask = tx_mic.timf_size - 1;
}

void set_tx_sample_formats()
{
  // Bit 0 is set for more than one channel, bit 1 for samples other than 16-bit: 32-bit stereo
  // gives 3.
  tx_ad_format = (ui.tx_ad_channels != 1 ? 1 : 0) + (ui.tx_ad_bytes != 2 ? 2 : 0);
  tx_da_format = (ui.tx_da_channels != 1 ? 1 : 0) + (ui.tx_da_bytes != 2 ? 2 : 0);
}

// An input of 1.0 gives 31783, about 3 percent below the limit. NaN and large values are dealt
// with before the cast, which is undefined for them.
int16_t tx_da_sample16(float v)
{
  double x = double(v) * 31783.99;
  if (std::isnan(x)) return 0;
  if (x >= 32767) return 32767;
  if (x <= -32767) return -32767;
  return int16_t(x);
}

int32_t tx_da_sample32(float v)
{
  // Computed in double because a float cannot hold the 32-bit limits exactly.
  double x = double(v) * 2082995568.64;
  if (std::isnan(x)) return 0;
  if (x >= 2147483647.0) return 2147483647;
  if (x <= -2147483647.0) return -2147483647;
  return int32_t(x);
}

// Restarts the measurement only; tx_resample_ratio keeps its value.
void reset_tx_rate_control()
{
  tx_block_count = 0;
  tx_delay_sum = 0;
  tx_delay_error = 0;
}

// The stores are relaxed and separate, so the rings must not be in use by another thread.
void reset_tx_mic_rings()
{
  tx_mic.timf_write.store(0, std::memory_order_relaxed);
  tx_mic.timf_read.store(0, std::memory_order_relaxed);
  tx_mic.fft_write.store(0, std::memory_order_relaxed);
  tx_mic.fft_read.store(0, std::memory_order_relaxed);
  tx_mic.fft_drops.store(0, std::memory_order_relaxed);
}

void write_tx_output_block()
{
  const int frames = tx_output_block_frames;
  if (tx_da_format & 2) {
    int32_t* d = static_cast<int32_t*>(tx_da_block);
    for (int i = 0; i < frames; i++) {
      if (tx_da_format & 1) {
        // With two channels the pair is swapped, its second value going out first; mono sends the
        // first value alone.
        d[2 * i] = tx_da_sample32(txout[2 * i + 1]);
        d[2 * i + 1] = tx_da_sample32(txout[2 * i]);
      } else {
        d[i] = tx_da_sample32(txout[2 * i]);
      }
    }
  } else {
    int16_t* d = static_cast<int16_t*>(tx_da_block);
    for (int i = 0; i < frames; i++) {
      if (tx_da_format & 1) {
        d[2 * i] = tx_da_sample16(txout[2 * i + 1]);
        d[2 * i + 1] = tx_da_sample16(txout[2 * i]);
      } else {
        d[i] = tx_da_sample16(txout[2 * i]);
      }
    }
  }
  write_tx_audio_output(static_cast<uint8_t*>(tx_da_block));
  float ratio = tx_ratio_scale * tx_resample_ratio;
  // Queued output is divided by the ratio to count it in input frames, which makes the delay a
  // single time in seconds.
  tx_pending_input = int(tx_pending_input + tx_output_queued() / ratio);
  float delay = float(tx_pending_input) / float(ui.tx_ad_speed);
  tx_delay_sum += delay;
  tx_block_count++;
  if (tx_block_count >= 200) {
    float mean = tx_delay_sum * 0.005f;
    tx_block_count = 0;
    tx_delay_sum = 0;
    float e = mean - tx_target_delay;
    float d = e - tx_delay_error;
    tx_delay_error = e;
    // Delay above the target, or growing, lowers the ratio so that less output is made. At 48000
    // with 256 frames, 200 blocks last 1.067 s; e and d of 0.01 s give a factor of 0.9944, and the
    // next line takes over a tenth of that change.
    float raw = tx_resample_ratio * (1 - 0.5f * float(ui.tx_da_speed) * (d + 0.2f * e) / (200.0f * frames));
    tx_resample_ratio = 0.1f * raw + 0.9f * tx_resample_ratio;
  }
}

void release_tx_resources()
{
  mark_tx_input_closed();
  mark_tx_output_closed();
  txmem_handle = free_if_allocated(txmem_handle);
  // Closed only if open, so this can also follow a start that never created it.
  if (os_semaphore_is_open(&semaphore_table[SEM_TX_OUTPUT])) close_semaphore(SEM_TX_OUTPUT);
}

int wait_tx_semaphore()
{
  int r = wait_semaphore_timed(SEM_TX_OUTPUT, worker_wait_ms);
  // Swaps the meaning of 0 and 1 from the timed wait; other results become -1.
  return r == 0 ? 1 : r == 1 ? 0 : -1;
}
