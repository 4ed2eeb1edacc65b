// Little-endian fields of the recording files, read and written byte by
// byte so that the layout holds on any host.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

inline void put_le16(uint8_t* p, uint32_t v)
{
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void put_le32(uint8_t* p, uint32_t v)
{
  put_le16(p, v);
  put_le16(p + 2, v >> 16);
}
inline void put_le64(uint8_t* p, uint64_t v)
{
  put_le32(p, uint32_t(v));
  put_le32(p + 4, uint32_t(v >> 32));
}
inline uint32_t get_le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
inline uint32_t get_le32(const uint8_t* p) { return get_le16(p) | get_le16(p + 2) << 16; }
inline uint64_t get_le64(const uint8_t* p) { return uint64_t(get_le32(p)) | uint64_t(get_le32(p + 4)) << 32; }

inline void put_le_double(uint8_t* p, double d)
{
  uint64_t v;
  memcpy(&v, &d, 8);
  put_le64(p, v);
}
inline double get_le_double(const uint8_t* p)
{
  uint64_t v = get_le64(p);
  double d;
  memcpy(&d, &v, 8);
  return d;
}

// Whole reads and writes: true only when every byte went.
inline bool read_exact(FILE* f, void* data, size_t bytes) { return fread(data, 1, bytes, f) == bytes; }
inline bool write_exact(FILE* f, const void* data, size_t bytes)
{
  return bytes == 0 || fwrite(data, 1, bytes, f) == bytes;
}
