// The transmitter's threads: TxAD reads the microphone or the key block by
// block, TxDA makes the output blocks.
#include "tx/tx_threads.h"

#include "frame/mode_params.h"
#include "frame/services.h"
#include "frame/threads.h"
#include "frame/userint.h"
#include "io/wave_audio.h"
#include "tx/tx_core.h"
#include "tx/tx_cw.h"
#include "tx/tx_ssb.h"

void tx_input_loop()
{
  // Started without a set-up there are no rings to fill.
  if (txmem_handle == nullptr) {
    idle_thread_protocol(THREAD_TXAD);
    return;
  }
  set_thread_status(THREAD_TXAD, THRSTAT_RUNNING);
  const int mode = mode_index.load(std::memory_order_relaxed);
  {
    int r = tx_mic.timf_read.load(std::memory_order_relaxed);
    keying_previous_sample =
        ui.tx_ad_bytes == 2 ? static_cast<int16_t*>(tx_mic.timf)[r] : static_cast<int32_t*>(tx_mic.timf)[r];
  }
  while (thread_may_run(THREAD_TXAD)) {
    int w = tx_mic.timf_write.load(std::memory_order_relaxed);
    uint8_t* at = static_cast<uint8_t*>(tx_mic.timf) + size_t(w) * size_t(ui.tx_ad_bytes);
    if (!read_tx_audio_input(at)) {
      // No block: the platform's read returns at once.
      sleep_microseconds(1000);
      continue;
    }
    tx_mic.timf_write.store((w + tx_input_block_samples) & tx_mic.timf_mask, std::memory_order_release);
    if (mode == mode_radar)
      radar_pattern();
    else if (mode == mode_ssb)
      ssb_mic_analysis();
    else if (tx_cw_type_mode(mode))
      cw_keying_level();
    post_semaphore(SEM_TX_OUTPUT);
  }
  set_thread_status(THREAD_TXAD, THRSTAT_RETURNED);
  post_semaphore(SEM_TX_OUTPUT);
  end_thread(THREAD_TXAD);
}

// A wait for the next post; the time-outs in between re-read the command
// byte and kill_flag. False when the thread must end.
static bool next_post(int n)
{
  for (;;) {
    if (!thread_may_run(n)) return false;
    int r = wait_tx_semaphore();
    if (r == 1) return true;
    if (r < 0) sleep_microseconds(10000);
  }
}

// Waits until the write position moves, then lets 8 more posts pass.
static bool wait_for_first_blocks(int n, const std::atomic<int>& write)
{
  const int start = write.load(std::memory_order_acquire);
  while (write.load(std::memory_order_acquire) == start)
    if (!next_post(n)) return false;
  for (int i = 0; i < 8; i++)
    if (!next_post(n)) return false;
  return true;
}

void tx_output_loop()
{
  const int n = THREAD_TXDA;
  if (txmem_handle == nullptr) {
    idle_thread_protocol(n);
    return;
  }
  tx_screen_active.store(0, std::memory_order_relaxed);
  tx_key_state = 0;
  set_thread_status(n, THRSTAT_RUNNING);
  const int mode = mode_index.load(std::memory_order_relaxed);
  if (next_post(n)) {
    if (tx_cw_type_mode(mode)) {
      mic_key.read.store(mic_key.write.load(std::memory_order_acquire), std::memory_order_release);
      if (wait_for_first_blocks(n, mic_key.write)) {
        mic_key.read.store(mic_key.write.load(std::memory_order_acquire), std::memory_order_release);
        follow_keying_drops();
        if (next_post(n))
          while (next_post(n)) generate_cw_output();
      }
    } else if (mode == mode_ssb) {
      tx_mic.fft_read.store(tx_mic.fft_write.load(std::memory_order_acquire), std::memory_order_release);
      if (wait_for_first_blocks(n, tx_mic.fft_write)) {
        tx_mic.fft_read.store(tx_mic.fft_write.load(std::memory_order_acquire), std::memory_order_release);
        follow_mic_drops();
        while (next_post(n)) speech_processor_pass();
      }
    }
  }
  end_thread(n);
}
