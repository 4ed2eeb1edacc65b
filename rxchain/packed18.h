// Packed 18-bit samples: 32-bit input cut to its upper 18 bits, four
// samples in nine bytes, for the raw recording and the RAW18 stream.
#pragma once

#include <cstdint>

// Bytes of one group before and after packing.
constexpr int raw18_group_source_bytes = 16;
constexpr int raw18_group_packed_bytes = 9;

// One block: groups = source_bytes / 16. The ring forms below use these.
void pack_raw18_block(const uint8_t* source, int source_bytes, uint8_t* packed);
void unpack_raw18_block(const uint8_t* packed, int source_bytes, uint8_t* dest);

// raw18_source_bytes of timf1 from timf1_block_pos into rxad_block.
void pack_raw18();
// rxad_block into raw18_source_bytes of timf1 at timf1_write_pos.
void unpack_raw18();
