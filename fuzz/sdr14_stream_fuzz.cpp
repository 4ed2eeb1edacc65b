// Any stream of data items an SDR-14 sends while it runs, read by the
// input thread SR14 after a set-up the receiver answers in order: data
// blocks land whole in the timf1 ring and nowhere else, replies and
// unknown items are skipped, a bad length is counted, and when the
// receiver stops answering the thread closes it and returns without an
// error.
#include <cstring>
#include <vector>

#include "frame/errors.h"
#include "frame/run_cells.h"
#include "frame/services.h"
#include "frame/threads.h"
#include "frame/userint.h"
#include "fuzz/fuzz_util.h"
#include "graphs/freq_window.h"
#include "io/sdr14.h"
#include "platform/os_thread.h"
#include "rxchain/input_path.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"

namespace {

constexpr int ring_bytes = 1 << 16;
constexpr int block_bytes = 8192;

// The replies the set-up waits for: the name, then the stop, gain and
// frequency items (header, item, a parameter byte).
const uint8_t set_up_replies[] = {0x0b, 0x00, 0x01, 0x00, 'S', 'D', 'R', '-', '1', '4', 0,
                                  0x05, 0x00, 0x18, 0x00, 0x00, 0x05, 0x00, 0x38, 0x00, 0x00,
                                  0x05, 0x00, 0x20, 0x00, 0x00};

std::vector<uint8_t> ring;

void set_up_once()
{
  if (!ring.empty()) return;
  fuzz::enter_folder();
  fuzz::set_up_screen();
  ftd2xx_library_name = FUZZ_DEVICE_LIBRARY;
  const char settings[] =
      "M_CIC2 [10]\nM_CIC5 [10]\nM_RCF [5]\nOL_RCF [0]\nSampl. clk adjust [0]\nAtt [0]\nInp.sel [0]\n"
      "Check [2150200]\n";
  fuzz::write_file("par_sdr14", reinterpret_cast<const uint8_t*>(settings), sizeof settings - 1);
  ui.rx_ad_device_no = 10000;
  ui.rx_input_mode = 36;
  ui.rx_ad_channels = 2;
  ui.network_flag = 0;
  ui.parport = 0;
  fg.freq = 7.0;
  fg.gain = -10;
  ring.assign(ring_bytes, 0);
  timf1 = ring.data();
  timf1_mask = ring_bytes - 1;
  timf1_bytes = ring_bytes;
  timf1_release_bytes = block_bytes;
  snd[RXAD].framesize = 4;
  thread_table[THREAD_SR14].body = sdr14_input_thread;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  set_up_once();
  std::vector<uint8_t> stream(set_up_replies, set_up_replies + sizeof set_up_replies);
  stream.insert(stream.end(), data, data + size);
  fuzz_device_feed(stream.data(), stream.size());
  ui.rx_ad_speed = 133333;
  timf1_write_pos = 0;
  timf1_block_pos = 0;
  timf1_read_pos = 0;
  input_block_count = 0;
  input_overrun_count = 0;
  error_number = 0;
  // Each data block of the stream after its 2-byte header.
  int blocks = 0;
  for (size_t at = 0; at + 2 <= size;) {
    int header = data[at] | data[at + 1] << 8;
    at += 2;
    if (header != 0x8000) break;
    if (size - at < size_t(block_bytes)) break;
    at += block_bytes;
    blocks++;
  }
  // Opened as the set-up leaves it for the run.
  open_sdr14();
  FUZZ_CHECK(usb_device_state.load() == 1);
  launch_worker_thread(THREAD_SR14);
  // The stream runs out: the thread closes the receiver and returns.
  while (thread_status[THREAD_SR14].load() != THRSTAT_RETURNED) sleep_microseconds(200);
  stop_thread(THREAD_SR14);
  os_thread_join(&thread_handle[THREAD_SR14]);
  FUZZ_CHECK(error_number.load() == 0);
  FUZZ_CHECK(usb_device_state.load() == -1);
  const int pos = timf1_write_pos.load();
  FUZZ_CHECK(pos >= 0 && pos < ring_bytes && pos % block_bytes == 0);
  // The leading data blocks at least were all taken into the ring.
  FUZZ_CHECK(input_block_count.load() >= blocks);
  if (blocks > 0 && input_block_count.load() <= ring_bytes / block_bytes) FUZZ_CHECK(memcmp(ring.data(), data + 2, block_bytes) == 0);
  fuzz_device_feed(nullptr, 0);
  return 0;
}
