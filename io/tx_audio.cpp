// The transmit sound operations. This platform has no transmit audio path:
// reads and writes only clear the first byte of the buffer, nothing is
// ever queued, and opening the output ends the run with an internal error.
// The file holds these operations alone, so that a test can replace it.
#include <cstring>

#include "frame/errors.h"
#include "frame/userint.h"
#include "io/wave_audio.h"
#include "rxchain/receive_sizes.h"

int read_tx_audio_input(uint8_t* buffer)
{
  if (buffer) buffer[0] = 0;
  return 0;
}

void write_tx_audio_output(uint8_t* buffer)
{
  if (buffer) buffer[0] = 0;
}

int tx_output_queued() { return snd[TXDA].queued_frames.load(std::memory_order_relaxed); }
int tx_input_queued() { return snd[TXAD].queued_frames.load(std::memory_order_relaxed); }

void mark_tx_output_closed() { tx_output_state.store(-1); }
void mark_tx_input_closed() { tx_input_state.store(-1); }
void tx_setup_hook() {}

void open_tx_audio_output()
{
  if (tx_output_state.load() != -1) return;
  wave_format f{};
  f.format_tag = wave_format_extensible;
  f.channels = uint16_t(ui.tx_da_channels);
  f.samples_per_sec = uint32_t(ui.tx_da_speed);
  f.bits_per_sample = ui.tx_da_bytes == 2 ? 16 : 32;
  f.valid_bits_per_sample = ui.tx_da_bytes == 2 ? 16 : 24;
  f.block_align = uint16_t(f.channels * f.bits_per_sample / 8);
  f.avg_bytes_per_sec = f.samples_per_sec * f.block_align;
  f.extra_size = 22;
  f.channel_mask = 7;
  memcpy(f.sub_format, wave_subformat_pcm, sizeof f.sub_format);
  wave_device* device = nullptr;
  if (wave_out_open(&device, ui.tx_da_device_no, &f, tx_output_callback, nullptr) != wave_ok) {
    tvkerr(1234);
    return;
  }
  wave_out_close(device);
  tx_output_state.store(-1);
  tvkerr(1237);
}
