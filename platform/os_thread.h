// Threads, priorities, affinity and processor times.
#pragma once

#include <pthread.h>
#include <cstdint>
#include <mutex>

// One thread slot. `exists` is set once a thread was created in the slot,
// `joinable` until a join has taken it. The lock orders the slot's fields
// between its controller, a second joiner at the close-down and the load
// monitor reading the thread's processor time.
struct os_thread {
  pthread_t handle{};
  bool exists = false;
  bool joinable = false;
  mutable std::mutex lock;
};

using os_thread_entry = int (*)(void* arg);

// Starts entry(arg) on a new thread. A slot whose previous thread was
// never joined is joined first, so repeated runs do not leak stacks.
// Returns false, with the slot marked as holding no thread, when the
// thread cannot be created.
bool os_thread_create(os_thread* t, os_thread_entry entry, void* arg);
// Waits for the slot's thread to end and returns its entry's result.
// A slot that holds no thread (never created, or already joined)
// returns -1 at once.
int os_thread_join(os_thread* t);
// As os_thread_join, waiting at most timeout_ms: true when the thread has
// ended and been joined (or the slot held none), false when it still runs
// (the slot then still holds it).
bool os_thread_join_timed(os_thread* t, int timeout_ms);
// True while the slot holds a thread that has not been joined.
bool os_thread_is_joinable(const os_thread* t);

// Raises the calling thread's priority as far as "highest" goes.
// Refusals are ignored.
void os_thread_raise_priority_highest();
// Process priority class: 1 above normal, 2 high, 3 real time (where the
// system permits it, else high); other values change nothing. Linux
// keeps priorities per thread and new threads inherit them, so call this
// before any other thread exists. Best effort; refusals are ignored.
void os_set_process_priority_class(int priority_class);

// Processor time used by the slot's thread, in seconds; 0.0 when the
// slot holds no live, unjoined thread or the time cannot be read.
double os_thread_cpu_seconds(const os_thread* t);
// Processor time used by the whole process, in seconds; false on failure.
bool os_process_cpu_seconds(double* seconds);
// The process affinity mask for CPUs 0..31; false when it can't be read.
bool os_affinity_mask(uint32_t* mask);
