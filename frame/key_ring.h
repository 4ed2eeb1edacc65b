// The key ring between the window thread and the key readers.
#pragma once

#include <atomic>
#include <cstdint>

// Key ring: 64 key codes written only by the window thread, read by the
// key readers of the text kit. Empty when the indices are equal; at most
// 63 unread keys.
constexpr int key_ring_size = 64;
constexpr int key_ring_mask = key_ring_size - 1;
extern int32_t* key_ring;
extern std::atomic<int> key_ring_write;
extern std::atomic<int> key_ring_read;

// Stores one key code (13 as 10), advances the write index and posts
// semaphore 6 once. A key typed while 63 are unread is dropped.
void key_ring_put(int code);
