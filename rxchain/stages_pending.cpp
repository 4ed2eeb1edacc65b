// The least working forms of the services in stages_pending.h.
#include "rxchain/stages_pending.h"

#include <cstdio>

#include "frame/mode_params.h"
#include "rxchain/baseband.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"
#include "rxchain/third_fft.h"

std::atomic<int> spur_candidates_left;
std::atomic<int> wg_spur_inhibit;
std::atomic<int> afc_track_display;
char wide_graph_message_text[wide_graph_message_lines][wide_graph_message_size];
std::atomic<int> wide_sum_rows{1};
float baseband_block_time;

void sellim_blanker()
{
  // The release store makes the timf2 samples written before it visible to a thread that reads the
  // new position with acquire.
  timf2_ready_pos.store(timf2_write_pos.load(std::memory_order_relaxed), std::memory_order_release);
}

void add_spur() {}

void update_afc()
{
  if (genparm.enable_second_fft)
    fft2_afc_no.store((fft2_afc_no.load(std::memory_order_relaxed) + 1) & fft2_no_mask,
                      std::memory_order_relaxed);
  else
    fft1_afc_no.store((fft1_afc_no.load(std::memory_order_relaxed) + 1) & fft1_no_mask,
                      std::memory_order_relaxed);
}

void cw_decode_step() {}

void wide_graph_message(const char* text, int line)
{
  // A line number outside the table is dropped, and text longer than 63 characters is cut to fit.
  if (line < 0 || line >= wide_graph_message_lines) return;
  snprintf(wide_graph_message_text[line], wide_graph_message_size, "%s", text);
}

void apply_baseband_settings() {}

void make_baseband_graph(int rebuild)
{
  if (!rebuild) return;
  // Small rings of a fixed shape: enough for the stages to hand blocks on.
  mix2.size = 32;
  mix2.n = 5;
  mix2.interleave_points = 16;
  mix2.new_points = 16;
  fft3_n = 6;
  fft3_size = 64;
  fft3_new_points = 32;
  fft3_step = fft3_size * rf_floats * max_mix1_channels;  // a power of two
  // A power of two times 8 stays a power of two, which the mask below relies on.
  fft3_ring_size = fft3_step * 8;
  fft3_mask = fft3_ring_size - 1;
  fft3_write_pos = 0;
  fft3_read_pos = 0;
  baseband_size = 8192;
  baseband_mask = baseband_size - 1;
  baseband_block_points = fft3_new_points / 2;
  baseband_sampling_speed = timf3_sampling_speed / 2;
  baseband_block_time = baseband_sampling_speed > 0 ? baseband_block_points / baseband_sampling_speed : 0;
  baseband_write_pos = 0;
  baseband_read_pos = 0;
}

void rebuild_hires_average() {}
void reset_coherent_processing() {}
