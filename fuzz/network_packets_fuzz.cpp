// Any sequence of datagrams put through the network input's assembly, in
// every format: nothing may be written outside the rings.
#include <cstdint>
#include <cstring>
#include <vector>

#include "frame/userint.h"
#include "io/network_input.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"

namespace {

constexpr int block_bytes = 4096;
constexpr int ring_bytes = 8 * block_bytes;

// Rings of their own, sized as a small run would have them; each is
// heap memory of exactly its size so that the sanitizer sees any overrun.
void set_up()
{
  static bool done = false;
  if (done) return;
  done = true;
  timf1 = new uint8_t[ring_bytes];
  timf1_bytes = ring_bytes;
  timf1_mask = ring_bytes - 1;
  snd[RXAD].block_bytes = block_bytes;
  snd[RXAD].framesize = 2;
  snd[RXAD].block_frames = block_bytes / 2;
  snd[RXAD].interrupt_rate = 10.0f;
  raw_block_bytes = block_bytes * 18 / 32;
  rxad_block = new uint8_t[size_t(raw_block_bytes)];
  fft1_size = 1024;
  fft1_step = 2048;
  fft1_blockbytes = 4 * fft1_step;
  fft1_mask = 8 * fft1_step - 1;
  fft1 = new float[size_t(fft1_mask) + 1];
  fft1_no_mask = 7;
  ui.rx_ad_channels = 1;
  ui.rx_input_mode = 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  set_up();
  if (size < 1) return 0;
  static const int formats[] = {NET_RAW16, NET_RAW18, NET_RAW24, NET_FFT1, NET_BASEBAND};
  int format = formats[data[0] % 5];
  timf1_write_pos = 0;
  fft1_write_pos = 0;
  start_net_rx_assembly(format);
  data++;
  size--;
  // Each datagram: a header of the fuzzer's choice and a payload; short
  // input leaves the rest of the packet zero.
  uint8_t packet[net_packet_bytes];
  while (size > 0) {
    size_t n = size < 40 ? size : 40;
    memset(packet, 0, sizeof packet);
    memcpy(packet, data, n);
    take_net_packet(packet);
    data += n;
    size -= n;
  }
  return 0;
}
