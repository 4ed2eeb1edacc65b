// Delay bookkeeping of the receive chain. The output ring and the D/A
// queue are not counted yet: their delays are 0 until the output side is
// built.
#include "rxchain/status_screens.h"

#include "frame/mode_params.h"
#include "frame/ring.h"
#include "frame/userint.h"
#include "rxchain/baseband.h"
#include "rxchain/dsp_threads.h"
#include "rxchain/first_fft.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"
#include "rxchain/third_fft.h"

void timf1_fill_seconds()
{
  if (file_input_state.load(std::memory_order_relaxed) >= 2 || snd[RXAD].framesize <= 0 ||
      ui.rx_ad_speed <= 0) {
    timf1_delay = 0;
    return;
  }
  int fill = ring_fill(timf1_write_pos.load(std::memory_order_relaxed),
                       timf1_read_pos.load(std::memory_order_relaxed), timf1_mask);
  timf1_delay = float(fill) / float(snd[RXAD].framesize) / float(ui.rx_ad_speed);
}

void timf2_fill_seconds()
{
  int t2 = ring_fill(timf2_write_pos.load(std::memory_order_relaxed),
                     timf2_read_pos.load(std::memory_order_relaxed), timf2_mask);
  timf2_delay = timf2_fft1_step > 0 ? float(t2) / float(timf2_fft1_step) * fft1_transform_time : 0;
  int f2 = ring_fill(fft2_newest_no.load(std::memory_order_relaxed),
                     fft2_read_no.load(std::memory_order_relaxed), fft2_no_mask);
  fft2_delay = float(f2) * fft2_transform_time;
}

void compute_buffer_delays()
{
  timf1_fill_seconds();
  float total = timf1_delay;
  bool signal = mix1_channel_freq[0].load(std::memory_order_relaxed) >= 0;
  int fft1_backlog = fft1_step > 0 ? ring_fill(fft1_write_pos.load(std::memory_order_relaxed),
                                               fft1_read_pos.load(std::memory_order_relaxed), fft1_mask) /
                                         fft1_step
                                   : 0;
  if (genparm.enable_second_fft) {
    fft1_delay = float(fft1_backlog) * fft1_transform_time;
    total += fft1_delay;
    if (!signal) {
      timf2_delay = fft2_delay = da_delay = 0;
      total_delay.store(total, std::memory_order_relaxed);
      return;
    }
    timf2_fill_seconds();
    total += timf2_delay + fft2_delay;
  } else {
    if (!signal) {
      fft1_delay = da_delay = 0;
      total_delay.store(total, std::memory_order_relaxed);
      return;
    }
    if (genparm.enable_afc_spur_decode != 0)
      fft1_backlog = ring_fill(fft1_write_no.load(std::memory_order_relaxed),
                               fft1_read_no.load(std::memory_order_relaxed), fft1_no_mask);
    fft1_delay = float(fft1_backlog) * fft1_transform_time;
    total += fft1_delay;
  }
  float t3 = timf3_sampling_speed > 0 ? timf3_sampling_speed : 1;
  int t3_points = ring_fill(timf3_write_pos.load(std::memory_order_relaxed),
                            timf3_read_pos.load(std::memory_order_relaxed), timf3_mask) / rf_floats;
  timf3_delay = float(t3_points) / t3;
  int f3 = fft3_step > 0 ? ring_fill(fft3_write_pos.load(std::memory_order_relaxed),
                                     fft3_read_pos.load(std::memory_order_relaxed), fft3_mask) / fft3_step
                         : 0;
  fft3_delay = float(f3) * float(fft3_new_points) / t3;
  int bb = baseband_write_pos.load(std::memory_order_relaxed) - baseband_read_pos.load(std::memory_order_relaxed);
  if (bb < 0) bb += baseband_size;
  baseband_sample_count.store(float(bb), std::memory_order_relaxed);
  baseband_delay = baseband_sampling_speed > 0 ? float(bb) / baseband_sampling_speed : 0;
  total += fft3_delay + timf3_delay + baseband_delay;
  da_delay = 0;
  total_delay.store(total, std::memory_order_relaxed);
}

// STAND-IN: the margin screen's frame and texts
void init_margin_screen() {}
// STAND-IN: the delay screen's frame and texts
void init_delay_screen() {}
