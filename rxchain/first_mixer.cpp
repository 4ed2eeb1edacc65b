// The first mixer. For now each driver writes silence for every channel
// and moves the positions, so that the later stages see blocks arrive.
#include "rxchain/first_mixer.h"

#include "frame/mode_params.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"

static void write_silent_block()
{
  int w = timf3_write_pos.load(std::memory_order_relaxed);
  if (timf3 != nullptr && timf3_size > 0) {
    int channels = genparm.first_mixer_no_of_channels;
    if (channels < 1) channels = 1;
    if (channels > max_mix1_channels) channels = max_mix1_channels;
    for (int ch = 0; ch < channels; ch++) {
      float* area = timf3 + int64_t(ch) * timf3_size;
      for (int i = 0; i < timf3_step; i++) area[(w + i) & timf3_mask] = 0.0f;
    }
  }
  timf3_write_pos.store((w + timf3_step) & timf3_mask, std::memory_order_release);
}

static void next_fft1_transform()
{
  write_silent_block();
  fft1_read_no.store((fft1_read_no.load(std::memory_order_relaxed) + 1) & fft1_no_mask,
                     std::memory_order_relaxed);
  fft1_read_pos.store((fft1_read_pos.load(std::memory_order_relaxed) + fft1_step) & fft1_mask,
                      std::memory_order_release);
}

static void next_fft2_transform()
{
  write_silent_block();
  fft2_read_no.store((fft2_read_no.load(std::memory_order_relaxed) + 1) & (fft2_stored - 1),
                     std::memory_order_release);
}

// STAND-IN: the mixing of fft1 transforms at fixed frequencies; writes silence
void mix1_fixed_from_fft1() { next_fft1_transform(); }
// STAND-IN: the mixing of fft2 transforms at fixed frequencies; writes silence
void mix1_fixed_from_fft2() { next_fft2_transform(); }
// STAND-IN: the mixing of fft1 transforms at the AFC's frequencies; writes silence
void mix1_afc_from_fft1() { next_fft1_transform(); }
// STAND-IN: the mixing of fft2 transforms at the AFC's frequencies; writes silence
void mix1_afc_from_fft2() { next_fft2_transform(); }
