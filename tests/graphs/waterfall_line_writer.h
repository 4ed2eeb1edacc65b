// A writer of wide-waterfall lines for the layout tests: as thread n it
// writes line after line of wide_pixels cells at waterfall_line_pos, as
// fast as it can while it runs, and follows the thread protocol. A layout
// that replaced the memory under it would show as a use after free.
#pragma once

#include <atomic>
#include <cstdint>

#include "frame/services.h"
#include "frame/threads.h"
#include "graphs/screen_requests.h"
#include "graphs/wide_graph.h"

inline std::atomic<int> lines_written{0};

inline void write_waterfall_lines(int n)
{
  thread_status[n].store(THRSTAT_RUNNING);
  for (;;) {
    uint8_t c = thread_command[n].load();
    if (c == THRCMD_PAUSE) {
      thread_status[n].store(THRSTAT_PAUSED);
      while (thread_command[n].load() == THRCMD_PAUSE) sleep_microseconds(1000);
      thread_status[n].store(THRSTAT_RUNNING);
      continue;
    }
    if (c != THRCMD_RUN) break;
    auto* memory = static_cast<int16_t*>(waterfall_memory);
    int width = wide_pixels.load(), pos = waterfall_line_pos.load();
    if (memory != nullptr)
      for (int i = 0; i < width; i++) memory[pos + i] = int16_t(i);
    lines_written.fetch_add(1);
  }
  thread_status[n].store(THRSTAT_RETURNED);
  while (thread_command[n].load() != THRCMD_IDLE) sleep_microseconds(1000);
}
