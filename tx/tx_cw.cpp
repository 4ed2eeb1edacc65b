// CW keying with shaped rise and fall, the pilot tone, and radar pulses.
#include "tx/tx_cw.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "frame/errors.h"
#include "frame/graph_window.h"
#include "frame/memory.h"
#include "frame/mode_params.h"
#include "frame/ring.h"
#include "frame/threads.h"
#include "frame/userint.h"
#include "io/converter_units.h"
#include "io/wave_audio.h"
#include "rxchain/receive_sizes.h"
#include "tx/tx_core.h"
#include "tx/tx_params.h"
#include "tx/tx_setup.h"

// Turns microphone samples into a keyed carrier by way of one shared ring. On the input side
// cw_keying_level or radar_pattern reduces each group of key_decimation frames to one float in
// mic_key. On the output side generate_cw_output compares those floats with 1.0, walks up or down
// the table cw_keying_shape and multiplies it with the oscillator. init_cw_transmit has to run
// first, since it sizes and allocates the rings and the table. The input side moves the write
// position and the generator the read position; follow_keying_drops brings the two together after
// a dropped block.
tx_keying_ring mic_key;
int key_decimation = 1;
float* cw_keying_shape;
int shape_size;
int shape_last;
int shape_rise_time;
int shape_index;
int tx_key_state;
float keying_position;
int keying_tone;
int keying_active;
int tx_switch_on;
int tx_switch_hang;
int radar_interval_steps;
int radar_pulse_steps;
int radar_phase;
int32_t keying_previous_sample;

namespace {
memalloc_entry cw_memory[30];
int keying_entries_per_block;
int keying_drops_seen;

float rate_of(int i) { return snd[i].interrupt_rate > 0 ? snd[i].interrupt_rate : 1e-6f; }
}  // namespace

// The order matters: the decimation fixes the ring sizes, and the output is opened before the
// allocation because the buffers are sized from the block found after the open. Error paths return
// early, so a caller checks for a kill request or a null txmem_handle before running the
// generator.
void init_cw_transmit()
{
  init_tx_common(0.002f);
  tx_setup_hook();
  if (kill_requested()) return;
  set_tx_input_sizes();
  const bool radar = mode_index.load(std::memory_order_relaxed) == mode_radar;
  int d = int(0.525 * ui.tx_ad_speed);
  if (radar) d /= 2;
  key_decimation = 1;
  int entries = tx_input_block_samples;
  // At 48000 Hz d starts at 25200 and goes 12600, 6300, 3150, which gives a decimation of 8; radar
  // starts from 12600 and ends at 4.
  while (d > 4000) {
    key_decimation *= 2;
    d /= 2;
    entries /= 2;
  }
  // An input speed of 8000 Hz is refused here: 4200 is halved once, which leaves a decimation of
  // 2.
  if (!radar && key_decimation < 4) {
    tvkerr(1147);
    return;
  }
  keying_entries_per_block = entries;
  tx_resample_ratio = float(ui.tx_da_speed) / float(ui.tx_ad_speed);
  tx_ratio_scale = 1;
  mic_key.size = 16 * entries;
  mic_key.mask = mic_key.size - 1;
  int ob = int(2.0 * entries * key_decimation * tx_resample_ratio);
  make_power_of_two(&ob);
  snd[TXDA].framesize = ui.tx_da_channels * ui.tx_da_bytes;
  snd[TXDA].block_bytes = snd[TXDA].framesize * ob / 2;
  open_tx_audio_output();
  // The open's own error stands: nothing after it may report another.
  if (kill_requested() || error_number.load() != 0) return;
  tx_output_block_frames = snd[TXDA].block_bytes / snd[TXDA].framesize;
  ob = 2 * tx_output_block_frames;
  tx_target_delay = 1.2f / rate_of(TXDA) + 1.2f / rate_of(TXAD) + 0.002f;
  // 0.22 s of output samples has room for a rise of 100 ms after a pilot time of 100 ms.
  shape_size = int(ui.tx_da_speed * 0.22);
  init_memalloc(cw_memory, 30);
  mem(51, &tx_mic.timf, tx_mic.timf_size * ui.tx_ad_bytes, 0);
  mem(52, &mic_key.data, mic_key.size * int(sizeof(float)), 0);
  mem(53, &txout, 2 * ob * int(sizeof(float)), 0);
  mem(54, &cw_keying_shape, shape_size * int(sizeof(float)), 0);
  // ob is twice the block's frames, so this makes four bytes per value, enough for either sample
  // width.
  mem(ui.tx_da_bytes == 2 ? 56 : 55, &tx_da_block, ob * ui.tx_da_channels * 2, 0);
  if (memalloc(&txmem_handle, "txmem") == 0) {
    tvkerr(1261);
    return;
  }
  // TxAD's first previous sample is read before any block came.
  memset(tx_mic.timf, 0, size_t(tx_mic.timf_size) * size_t(ui.tx_ad_bytes));
  reset_tx_rate_control();
  tx_fine_offset = 0;
  set_tx_nco_frequency();
  set_tx_sample_formats();
  make_cw_keying_shape();
  keying_position = 0;
  reset_tx_mic_rings();
  mic_key.write.store(0, std::memory_order_relaxed);
  mic_key.read.store(0, std::memory_order_relaxed);
  mic_key.drops.store(0, std::memory_order_relaxed);
  keying_drops_seen = 0;
  txout_fill = 0;
  shape_index = 0;
  tx_key_state = 0;
  keying_tone = 0;
  tx_switch_on = 0;
  tx_switch_hang = 0;
}

// Builds the rising edge; the fall walks the same entries backwards. Entry 0 is exact silence,
// entries 1 to p are the pilot lead, and the rest follow 0.5*erfc(x) from about 1.5e-6 to nearly
// 1. At 48 kHz a rise of 10000 microseconds takes about 480 entries. A refused setting leaves the
// former table and shape_last in place.
void make_cw_keying_shape()
{
  const int p = int(ui.tx_da_speed * (ui.tx_pilot_microsec * 1e-6));
  const int r = int(ui.tx_da_speed * (txcw.rise_time * 1e-6)) & ~1;
  const int last = p + r - 1;
  // A negative pilot time or a rise of fewer than four samples has no
  // table either.
  if (last >= shape_size || p < 0 || r < 4) {
    tvkerr(1076);
    return;
  }
  shape_last = last;
  // Negligible as carrier yet not zero: the generator sends the pilot where the entry is nonzero,
  // and on the way down cuts it below 1e-11.
  for (int j = 1; j <= p; j++) cw_keying_shape[j] = 5e-12f;
  const double step = 6.6 / (r - 3);
  double x = 3.3;
  for (int j = p + 1; j <= last; j++) {
    cw_keying_shape[j] = float(0.5 * erfc(x));
    x -= step;
  }
  cw_keying_shape[0] = 0;
  shape_rise_time = txcw.rise_time;
  const double per_step = ui.tx_ad_speed * 0.001 / key_decimation;
  // Milliseconds become keying entries. At 48000 Hz and a decimation of 4 there are 12 per ms, so
  // 250 and 10 give 3000 and 120. The phase then starts at 2880, which puts 120 quiet entries
  // ahead of the first pulse.
  radar_interval_steps = int(txcw.radar_interval * per_step);
  radar_pulse_steps = int(txcw.radar_pulse * per_step);
  radar_phase = radar_interval_steps - radar_pulse_steps;
}

// The groups of key_decimation frames waiting in the microphone ring, or
// -1 after the block was dropped for want of room in the keying ring.
static int keying_groups_to_write()
{
  const int ch = ui.tx_ad_channels;
  const int w = tx_mic.timf_write.load(std::memory_order_relaxed);
  const int r = tx_mic.timf_read.load(std::memory_order_relaxed);
  const int groups = ring_fill(w, r, tx_mic.timf_mask) / (ch * key_decimation);
  const int room = mic_key.size - 1 -
                   ring_fill(mic_key.write.load(std::memory_order_relaxed),
                             mic_key.read.load(std::memory_order_acquire), mic_key.mask);
  if (groups <= room) return groups;
  // The newest dropped sample becomes the predecessor, so the first difference after the gap is
  // not taken against an old one.
  const int last = (w - ch) & tx_mic.timf_mask;
  keying_previous_sample = ui.tx_ad_bytes == 2 ? static_cast<int16_t*>(tx_mic.timf)[last]
                                               : static_cast<int32_t*>(tx_mic.timf)[last];
  tx_mic.timf_read.store(w, std::memory_order_relaxed);
  mic_key.drops.fetch_add(1, std::memory_order_release);
  return -1;
}

// Takes the mean step between successive samples of the first channel, which grows with both the
// level and the frequency of the tone. For 16-bit input a mean step of 1000 gives 1.0: samples
// swinging between 2000 and -2000 differ by 4000 and give 4.0.
void cw_keying_level()
{
  int groups = keying_groups_to_write();
  if (groups < 0) return;
  const int ch = ui.tx_ad_channels;
  const bool wide = ui.tx_ad_bytes != 2;
  const double scale = wide ? 3.0518510e-8 / key_decimation : 1.0 / (1000.0 * key_decimation);
  int r = tx_mic.timf_read.load(std::memory_order_relaxed);
  int kw = mic_key.write.load(std::memory_order_relaxed);
  const int16_t* s16 = static_cast<const int16_t*>(tx_mic.timf);
  const int32_t* s32 = static_cast<const int32_t*>(tx_mic.timf);
  for (int g = 0; g < groups; g++) {
    double sum = 0;
    for (int k = 0; k < key_decimation; k++) {
      int32_t x = wide ? s32[r] : s16[r];
      sum += std::fabs(double(x) - double(keying_previous_sample));
      keying_previous_sample = x;
      r = (r + ch) & tx_mic.timf_mask;
    }
    mic_key.data[kw] = float(sum * scale);
    kw = (kw + 1) & mic_key.mask;
  }
  tx_mic.timf_read.store(r, std::memory_order_relaxed);
  mic_key.write.store(kw, std::memory_order_release);
}

// The microphone ring serves as the clock here: frames are consumed, but their values do not shape
// the pulse. The levels 10 and 0 lie on either side of the generator's threshold.
void radar_pattern()
{
  int groups = keying_groups_to_write();
  if (groups < 0) return;
  int r = tx_mic.timf_read.load(std::memory_order_relaxed);
  int kw = mic_key.write.load(std::memory_order_relaxed);
  for (int g = 0; g < groups; g++) {
    mic_key.data[kw] = radar_phase < radar_pulse_steps ? 10.0f : 0.0f;
    radar_phase++;
    if (radar_phase >= radar_interval_steps) radar_phase = 0;
    kw = (kw + 1) & mic_key.mask;
    r = (r + ui.tx_ad_channels * key_decimation) & tx_mic.timf_mask;
  }
  tx_mic.timf_read.store(r, std::memory_order_relaxed);
  mic_key.write.store(kw, std::memory_order_release);
}

// The waiting entries are given up, and the fraction in keying_position, which belonged to them,
// is cleared too.
void follow_keying_drops()
{
  int d = mic_key.drops.load(std::memory_order_acquire);
  if (d == keying_drops_seen) return;
  keying_drops_seen = d;
  mic_key.read.store(mic_key.write.load(std::memory_order_acquire), std::memory_order_release);
  keying_position = 0;
}

// Runs once per output block. While keyed, the hang is reloaded with the queued blocks plus 16:
// 1024 frames queued in blocks of 256 give 20, so the switch outlasts output already queued.
static void run_tx_switch()
{
  keying_active = (hand_key_down.load(std::memory_order_relaxed) | keying_tone) != 0;
  if (!tx_switch_on && keying_active) {
    set_tx_switch(1);
    tx_switch_on = 1;
  }
  if (keying_active) tx_switch_hang = tx_output_queued() / tx_output_block_frames + 16;
  if (tx_switch_on && !keying_active) {
    tx_switch_hang--;
    if (tx_switch_hang <= 0) {
      tx_switch_on = 0;
      set_tx_switch(0);
    }
  }
}

void generate_cw_output()
{
  follow_keying_drops();
  normalize_tx_phasor();
  const bool radar = mode_index.load(std::memory_order_relaxed) == mode_radar;
  for (;;) {
    const int w = mic_key.write.load(std::memory_order_acquire);
    int r = mic_key.read.load(std::memory_order_relaxed);
    const int fill = ring_fill(w, r, mic_key.mask);
    // In keying entries per output sample: a decimation of 8 and a ratio of 2 give 1/16. n is then
    // what the waiting entries can cover, which keeps the read position from passing the write
    // position.
    const float step = 1.0f / (float(key_decimation) * tx_resample_ratio);
    const int n = int((float(fill) - keying_position) / step);
    double c, s_;
    tx_nco_step_snapshot(&c, &s_);
    const float amplitude = float(tx_output_on.load(std::memory_order_relaxed)) *
                            tx_output_amplitude.load(std::memory_order_relaxed);
    for (int i = 0; i < n; i++) {
      keying_position += step;
      if (keying_position > 1.0f) {
        keying_position -= 1.0f;
        keying_tone = mic_key.data[r] > 1.0f;
        r = (r + 1) & mic_key.mask;
        mic_key.read.store(r, std::memory_order_release);
      }
      // The key is looked at just at the two ends of the table, so a rise or fall once begun runs
      // to its end.
      if (shape_index == 0 || shape_index == shape_last) {
        if (radar)
          tx_key_state = keying_tone;
        else
          tx_key_state =
              (keying_tone & txcw.tone_key) | (txcw.hand_key & hand_key_down.load(std::memory_order_relaxed));
      }
      float sv = cw_keying_shape[shape_index];
      // Flipping the sign at each sample places the pilot at half the output sampling rate.
      tx_pilot_amplitude = -tx_pilot_amplitude;
      float p = sv == 0 ? 0.0f : tx_pilot_amplitude;
      if (tx_key_state) {
        // A new rise time waits for index 0, where the envelope is zero and a new table causes no
        // jump.
        if (shape_index == 0 && txcw.rise_time != shape_rise_time) make_cw_keying_shape();
        if (shape_index < shape_last) shape_index++;
      } else {
        if (shape_index > 0) shape_index--;
        if (sv < 1e-11f) p = 0;
      }
      double re = tx_nco_phasor[0] * c + tx_nco_phasor[1] * s_;
      double im = tx_nco_phasor[1] * c - tx_nco_phasor[0] * s_;
      tx_nco_phasor[0] = re;
      tx_nco_phasor[1] = im;
      float a = amplitude * sv;
      txout[2 * txout_fill] = float(re) * a + p;
      txout[2 * txout_fill + 1] = float(im) * a - p;
      txout_fill++;
      if (txout_fill >= tx_output_block_frames) {
        run_tx_switch();
        // Counted in input frames, hence the factor on the keying entries left.
        tx_pending_input =
            tx_input_queued() +
            ring_fill(mic_key.write.load(std::memory_order_acquire), r, mic_key.mask) * key_decimation;
        write_tx_output_block();
        txout_fill = 0;
      }
    }
    const int left = ring_fill(mic_key.write.load(std::memory_order_acquire), r, mic_key.mask);
    // Another pass follows if more entries are waiting, unless the output queue is within a block
    // of full.
    if (n == 0 || left <= 1 || tx_output_queued() >= snd[TXDA].buffer_frames - snd[TXDA].block_frames) break;
  }
}
