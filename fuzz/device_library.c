/* The USB serial library the SDR-14/SDR-IQ fuzz target loads in place of
   the device's: reads return the bytes the target fed it, in the pieces
   asked for, and fail once they are used up; writes are swallowed. */
#include <stdint.h>
#include <string.h>

#include "platform/device_entries.h"

static const uint8_t* feed;
static size_t left;
static int device;

void fuzz_device_feed(const uint8_t* data, size_t size)
{
  feed = data;
  left = size;
}

ft_status FT_OpenEx(void* arg, uint32_t flags, ft_handle* handle)
{
  (void)arg;
  (void)flags;
  *handle = &device;
  return FT_STATUS_OK;
}

ft_status FT_Read(ft_handle handle, void* buffer, uint32_t bytes, uint32_t* done)
{
  (void)handle;
  if (left == 0) return 1;
  size_t n = bytes < left ? bytes : left;
  memcpy(buffer, feed, n);
  feed += n;
  left -= n;
  *done = (uint32_t)n;
  return FT_STATUS_OK;
}

ft_status FT_Write(ft_handle handle, void* buffer, uint32_t bytes, uint32_t* done)
{
  (void)handle;
  (void)buffer;
  *done = bytes;
  return FT_STATUS_OK;
}

ft_status FT_Close(ft_handle handle)
{
  (void)handle;
  return FT_STATUS_OK;
}

ft_status FT_SetTimeouts(ft_handle handle, uint32_t read_ms, uint32_t write_ms)
{
  (void)handle;
  (void)read_ms;
  (void)write_ms;
  return FT_STATUS_OK;
}
