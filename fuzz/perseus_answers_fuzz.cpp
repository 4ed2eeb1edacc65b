// Any blocks a Perseus hands its data callback, of any length against the
// transfer size the input asked for: its 24-bit I/Q samples go into the
// timf1 ring, never outside it.
#include <cstring>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "io/perseus.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  // A ring of its own, heap memory of exactly its size.
  static std::vector<uint8_t> ring(1 << 14);
  if (size < 4) return 0;
  uint8_t* saved = timf1;
  int saved_mask = timf1_mask;
  timf1 = ring.data();
  timf1_mask = int(ring.size()) - 1;
  int transfer = (data[0] | data[1] << 8) % 20000;
  perseus_transfer_bytes = transfer;
  // The rest in blocks whose lengths the input gives.
  size_t at = 2;
  while (at + 2 <= size) {
    size_t n = (data[at] | data[at + 1] << 8) % 8192;
    at += 2;
    if (n > size - at) n = size - at;
    std::vector<uint8_t> block(data + at, data + at + n);
    FUZZ_CHECK(perseus_data_callback(n > 0 ? block.data() : nullptr, int(n)) == int(n));
    at += n;
  }
  timf1 = saved;
  timf1_mask = saved_mask;
  perseus_transfer_bytes = 0;
  return 0;
}
