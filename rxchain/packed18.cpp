// Packed 18-bit samples. Bytes are read and written one at a time in
// little-endian order, so the layout holds on any host.
#include "rxchain/packed18.h"

#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"

static uint32_t get32(const uint8_t* p)
{
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

static void put32(uint8_t* p, uint32_t v)
{
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

static void pack_group(const uint8_t* src, uint8_t* dst)
{
  uint8_t low = 0;
  for (int k = 0; k < 4; k++) {
    uint32_t s = get32(src + 4 * k);
    dst[2 * k] = uint8_t(s >> 16);
    dst[2 * k + 1] = uint8_t(s >> 24);
    low |= uint8_t(((s >> 14) & 3) << (2 * k));
  }
  dst[8] = low;
}

static void unpack_group(const uint8_t* src, uint8_t* dst)
{
  for (int k = 0; k < 4; k++) {
    uint32_t word = uint32_t(src[2 * k]) | uint32_t(src[2 * k + 1]) << 8;
    // Bit 13 puts the value in the middle of the span the dropped bits had.
    uint32_t s = word << 16 | ((uint32_t(src[8]) >> (2 * k)) & 3) << 14 | 0x2000;
    put32(dst + 4 * k, s);
  }
}

void pack_raw18_block(const uint8_t* source, int source_bytes, uint8_t* packed)
{
  int groups = source_bytes / raw18_group_source_bytes;
  for (int g = 0; g < groups; g++)
    pack_group(source + g * raw18_group_source_bytes, packed + g * raw18_group_packed_bytes);
}

void unpack_raw18_block(const uint8_t* packed, int source_bytes, uint8_t* dest)
{
  int groups = source_bytes / raw18_group_source_bytes;
  for (int g = 0; g < groups; g++)
    unpack_group(packed + g * raw18_group_packed_bytes, dest + g * raw18_group_source_bytes);
}

// The ring forms mask every byte position: a block that reached the end
// of timf1 would wrap instead of running past it.
void pack_raw18()
{
  if (timf1 == nullptr || rxad_block == nullptr) return;
  int pos = timf1_block_pos.load(std::memory_order_relaxed);
  int groups = raw18_source_bytes / raw18_group_source_bytes;
  uint8_t src[raw18_group_source_bytes];
  for (int g = 0; g < groups; g++) {
    for (int i = 0; i < raw18_group_source_bytes; i++) src[i] = timf1[(pos + i) & timf1_mask];
    pack_group(src, rxad_block + g * raw18_group_packed_bytes);
    pos = (pos + raw18_group_source_bytes) & timf1_mask;
  }
}

void unpack_raw18()
{
  if (timf1 == nullptr || rxad_block == nullptr) return;
  int pos = timf1_write_pos.load(std::memory_order_relaxed);
  int groups = raw18_source_bytes / raw18_group_source_bytes;
  uint8_t dst[raw18_group_source_bytes];
  for (int g = 0; g < groups; g++) {
    unpack_group(rxad_block + g * raw18_group_packed_bytes, dst);
    for (int i = 0; i < raw18_group_source_bytes; i++) timf1[(pos + i) & timf1_mask] = dst[i];
    pos = (pos + raw18_group_source_bytes) & timf1_mask;
  }
}
