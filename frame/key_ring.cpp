// The key ring between the window thread and the key readers.
#include "frame/key_ring.h"

#include "frame/key_codes.h"
#include "frame/threads.h"

int32_t* key_ring = nullptr;
std::atomic<int> key_ring_write{0};
std::atomic<int> key_ring_read{0};

void key_ring_put(int code)
{
  if (code == '\r') code = key_enter;
  int w = key_ring_write.load(std::memory_order_relaxed);
  int next = (w + 1) & key_ring_mask;
  // 63 unread keys fill the ring: a further key is dropped rather than
  // making the ring look empty.
  if (next == key_ring_read.load(std::memory_order_acquire)) return;
  key_ring[w] = code;
  key_ring_write.store(next, std::memory_order_release);
  post_semaphore(6);
}
