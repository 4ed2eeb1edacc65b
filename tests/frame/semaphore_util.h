// The semaphores of the table as a test found them: remembered in SetUp,
// put back in TearDown (those the test opened closed, those it closed
// opened again), so that the next test's "create" meets no open one.
#pragma once

#include "frame/threads.h"
#include "platform/sync.h"

struct test_semaphores {
  bool was_open[semaphore_count] = {};
  void remember()
  {
    for (int i = 0; i < semaphore_count; i++) was_open[i] = os_semaphore_is_open(&semaphore_table[i]);
  }
  // After every thread that waits on them has ended.
  void restore()
  {
    for (int i = 0; i < semaphore_count; i++) {
      const bool open = os_semaphore_is_open(&semaphore_table[i]);
      if (open && !was_open[i]) os_semaphore_close(&semaphore_table[i]);
      if (!open && was_open[i]) create_semaphore(i);
    }
  }
};
