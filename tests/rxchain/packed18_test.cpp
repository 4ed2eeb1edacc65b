// Packed 18-bit samples: the byte layout, round trips and the ring forms.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "rx_settings.h"
#include "rxchain/packed18.h"

namespace {

TEST(Packed18, ByteLayoutOfOneGroup)
{
  // Four little-endian samples: 0x12345678, 0xFFFFFFFF, 0x80008000 and 0x0000C000.
  const uint8_t source[16] = {0x78, 0x56, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF,
                              0x00, 0x80, 0x00, 0x80, 0x00, 0xC0, 0x00, 0x00};
  // The upper 16 bits of each sample come first, low byte first. The ninth byte collects bits 15
  // and 14 of all four, sample 0 lowest: 01, 11, 10, 11 give 0xED.
  const uint8_t packed_want[9] = {0x34, 0x12, 0xFF, 0xFF, 0x00, 0x80, 0x00, 0x00, 0xED};
  // Bit 13 comes back set and the bits below it clear, half a step of the 18-bit value: 0x12345678
  // returns as 0x12346000.
  const uint8_t unpacked_want[16] = {0x00, 0x60, 0x34, 0x12, 0x00, 0xE0, 0xFF, 0xFF,
                                     0x00, 0xA0, 0x00, 0x80, 0x00, 0xE0, 0x00, 0x00};
  uint8_t packed[9], unpacked[16];
  pack_raw18_block(source, 16, packed);
  EXPECT_EQ(memcmp(packed, packed_want, 9), 0);
  unpack_raw18_block(packed, 16, unpacked);
  EXPECT_EQ(memcmp(unpacked, unpacked_want, 16), 0);
}

static int32_t sample_at(const std::vector<uint8_t>& b, int k)
{
  // Widening to unsigned before the shift keeps a top byte of 0x80 or more from overflowing a
  // signed int.
  uint32_t v = uint32_t(b[4 * k]) | uint32_t(b[4 * k + 1]) << 8 | uint32_t(b[4 * k + 2]) << 16 |
               uint32_t(b[4 * k + 3]) << 24;
  return int32_t(v);
}

static void put_sample(std::vector<uint8_t>& b, int k, int32_t s)
{
  uint32_t v = uint32_t(s);
  for (int i = 0; i < 4; i++) b[4 * k + i] = uint8_t(v >> (8 * i));
}

TEST(Packed18, RoundTripKeepsTheUpper18BitsAndTheSign)
{
  // 4096 bytes, 1024 samples, pack to 2304 bytes.
  std::vector<uint8_t> src(4096), packed(2304 + 16, 0xAB), back(4096);
  const int32_t edge[] = {-16384, 16383, INT32_MIN, INT32_MAX, 0, -1, 0x2000, -0x4000};
  for (int k = 0; k < 1024; k++) {
    // The unsigned product wraps modulo 2^32, which spreads the samples over the whole range, both
    // signs included.
    int32_t s = k < 8 ? edge[k] : int32_t(uint32_t(k) * 2654435761u);
    put_sample(src, k, s);
  }
  pack_raw18_block(src.data(), 4096, packed.data());
  EXPECT_EQ(packed[2304], 0xAB);  // nothing written past 2304 bytes
  unpack_raw18_block(packed.data(), 4096, back.data());
  for (int k = 0; k < 1024; k++) {
    int32_t s = sample_at(src, k);
    int32_t want = int32_t((uint32_t(s) & ~uint32_t(0x3FFF)) | 0x2000);
    ASSERT_EQ(sample_at(back, k), want) << k;
  }
  EXPECT_EQ(sample_at(back, 0), -8192);  // -16384 stays negative
}

TEST(Packed18, RingFormsUseTheBlockAndWritePositions)
{
  set_rx_test_settings();
  static uint8_t ring[256], block[64];
  timf1 = ring;
  rxad_block = block;
  timf1_mask = 255;
  raw18_source_bytes = 64;
  // 7 is odd, so all 256 bytes differ and packing from a wrong offset would show.
  for (int i = 0; i < 256; i++) ring[i] = uint8_t(i * 7 + 3);
  std::vector<uint8_t> want(36);
  pack_raw18_block(ring + 128, 64, want.data());
  timf1_block_pos = 128;
  pack_raw18();
  EXPECT_EQ(memcmp(block, want.data(), 36), 0);

  // Unpacking writes at the write position, nothing outside the block.
  memset(ring, 0x11, sizeof ring);
  // Unlike the 128 used for packing, so unpacking at the block position would overwrite ring[128].
  timf1_write_pos = 64;
  unpack_raw18();
  std::vector<uint8_t> unpacked(64);
  unpack_raw18_block(block, 64, unpacked.data());
  EXPECT_EQ(memcmp(ring + 64, unpacked.data(), 64), 0);
  EXPECT_EQ(ring[63], 0x11);
  EXPECT_EQ(ring[128], 0x11);
  timf1 = nullptr;
  rxad_block = nullptr;
}

}  // namespace
