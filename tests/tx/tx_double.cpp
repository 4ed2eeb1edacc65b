// The test double of the transmit sound operations; linked into the tx
// tests in place of io/tx_audio.cpp.
#include "tests/tx/tx_double.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "frame/errors.h"
#include "frame/services.h"
#include "frame/userint.h"
#include "io/wave_audio.h"
#include "rxchain/receive_sizes.h"
#include "tx/tx_core.h"
#include "tx/tx_cw.h"

// Serves input blocks from a synthetic source and keeps the output blocks, with time moving only
// as input is read. A read uses up one permit, fills the buffer and takes from the queue what the
// D/A would have played meanwhile; a write stores a copy and adds its frames. Both publish the
// queue length in snd[TXDA] while holding the lock. The output open must precede the first write,
// whose byte count depends on the frame size set there.
tx_double_record tx_double;

void reset_tx_double()
{
  std::lock_guard<std::mutex> g(tx_double.lock);
  tx_double.source = nullptr;
  tx_double.next_frame = 0;
  tx_double.blocks_allowed.store(0);
  tx_double.reads_entered.store(0);
  tx_double.queue = 0;
  tx_double.drain_offset = 0;
  tx_double.blocks.clear();
  tx_double.switch_on.clear();
  tx_double.queue_before.clear();
  tx_double.on_write = nullptr;
  tx_double.open_block_bytes = 0;
  tx_double.buffer_blocks = 16;
  tx_double.opens = 0;
  tx_double.open_error = 0;
}

int read_tx_audio_input(uint8_t* buffer)
{
  // Counted before the wait for a permit, so a read that is still waiting is already visible to a
  // test.
  tx_double.reads_entered.fetch_add(1);
  for (int i = 0; i < 100; i++) {
    int n = tx_double.blocks_allowed.load();
    // The exchange fails if the count changed since the load, and the next round loads it afresh;
    // one permit never serves two reads.
    if (n > 0 && tx_double.blocks_allowed.compare_exchange_strong(n, n - 1)) break;
    if (i == 99) return 0;
    sleep_microseconds(1000);
  }
  std::lock_guard<std::mutex> g(tx_double.lock);
  const int ch = ui.tx_ad_channels, bytes = ui.tx_ad_bytes;
  const int frames = snd[TXAD].block_bytes / (ch * bytes);
  for (int f = 0; f < frames; f++) {
    for (int c = 0; c < ch; c++) {
      double v = tx_double.source ? tx_double.source(tx_double.next_frame + f, c) : 0;
      if (bytes == 2) {
        // Limiting before the cast holds an oversized value at the end of the range: 40000 becomes
        // 32767.
        int16_t s = int16_t(std::clamp(std::lround(v), -32768L, 32767L));
        memcpy(buffer + 2 * (f * ch + c), &s, 2);
      } else {
        int32_t s = int32_t(std::clamp(std::llround(v), -2147483648LL, 2147483647LL));
        memcpy(buffer + 4 * (f * ch + c), &s, 4);
      }
    }
  }
  tx_double.next_frame += frames;
  // 480 frames read at 48000 Hz drain 320 at 32000 Hz, or 321.6 with an offset of 0.005. The queue
  // keeps the fraction; only the published count is cut to an integer.
  double drained = double(frames) * ui.tx_da_speed / ui.tx_ad_speed * (1 + tx_double.drain_offset);
  tx_double.queue = std::max(0.0, tx_double.queue - drained);
  snd[TXDA].queued_frames.store(int(tx_double.queue));
  return 1;
}

void write_tx_audio_output(uint8_t* buffer)
{
  int n;
  {
    std::lock_guard<std::mutex> g(tx_double.lock);
    const int bytes = tx_output_block_frames * snd[TXDA].framesize;
    tx_double.blocks.emplace_back(buffer, buffer + bytes);
    tx_double.switch_on.push_back(tx_switch_on);
    tx_double.queue_before.push_back(tx_double.queue);
    tx_double.queue += tx_output_block_frames;
    snd[TXDA].queued_frames.store(int(tx_double.queue));
    n = int(tx_double.blocks.size()) - 1;
  }
  // The mutex is not recursive, so a hook calling tx_output_queued would block if the lock were
  // still held.
  if (tx_double.on_write) tx_double.on_write(n);
}

int tx_output_queued()
{
  std::lock_guard<std::mutex> g(tx_double.lock);
  return int(tx_double.queue);
}

int tx_input_queued() { return 0; }

void mark_tx_output_closed() { tx_output_state.store(-1); }
void mark_tx_input_closed() { tx_input_state.store(-1); }

void tx_setup_hook()
{
  snd[TXAD].block_frames = tx_input_block_frames;
  snd[TXAD].buffer_blocks = 8;
  snd[TXAD].buffer_frames = 8 * tx_input_block_frames;
  snd[TXAD].interrupt_rate = float(ui.tx_ad_speed) / float(tx_input_block_frames);
}

void open_tx_audio_output()
{
  tx_double.opens++;
  if (tx_double.open_error != 0) {
    // A failed open leaves before the sizes and tx_output_state are touched.
    tvkerr(tx_double.open_error);
    return;
  }
  snd[TXDA].framesize = ui.tx_da_channels * ui.tx_da_bytes;
  if (tx_double.open_block_bytes > 0) snd[TXDA].block_bytes = tx_double.open_block_bytes;
  snd[TXDA].block_frames = snd[TXDA].block_bytes / snd[TXDA].framesize;
  snd[TXDA].buffer_blocks = tx_double.buffer_blocks;
  snd[TXDA].buffer_frames = snd[TXDA].buffer_blocks * snd[TXDA].block_frames;
  snd[TXDA].interrupt_rate = float(ui.tx_da_speed) / float(snd[TXDA].block_frames);
  tx_output_state.store(0);
}
