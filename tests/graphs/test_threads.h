// The thread table of a test that runs some of the program's threads with
// bodies of its own: saved at set-up, and at tear-down the threads still
// running stopped, every handle joined and the table put back.
#pragma once

#include <initializer_list>

#include "frame/threads.h"
#include "platform/os_thread.h"

struct test_threads {
  thread_entry saved[thread_count];
  void save()
  {
    for (int n = 0; n < thread_count; n++) saved[n] = thread_table[n];
  }
  void end(std::initializer_list<int> running)
  {
    for (int n : running)
      if (thread_command[n].load() != THRCMD_IDLE) stop_thread(n);
    for (int n = 0; n < thread_count; n++) os_thread_join(&thread_handle[n]);
    for (int n = 0; n < thread_count; n++) thread_table[n] = saved[n];
  }
};
