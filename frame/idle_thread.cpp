// The thread protocol of a worker whose work is not built yet, so that
// runs start and stop cleanly; the stand-in bodies in the owners' files
// run it.
#include <cstdint>

#include "frame/screen.h"
#include "frame/services.h"
#include "frame/threads.h"

constexpr uint8_t c_fi_restart_command = 5;

// Threads that mark their semaphore waits with status 7.
static bool marks_semaphore_wait(int n)
{
  return n == THREAD_SCRE || n == THREAD_WDSP || n == THREAD_NDSP || n == THREAD_FFT2 || n == THREAD_TF2 ||
         n == THREAD_RADR;
}

static bool stopping(int n)
{
  uint8_t c = thread_command[n].load(std::memory_order_relaxed);
  // RxDA also parks on its output start handshake.
  if (n == THREAD_RXDA && c == THRCMD_RXDA_PARK) return kill_flag.load(std::memory_order_relaxed);
  // The filter calibration restarts its measurement on command 5.
  if (n == THREAD_C_FI && c == c_fi_restart_command) return kill_flag.load(std::memory_order_relaxed);
  return (c != THRCMD_RUN && c != THRCMD_PAUSE) || kill_flag.load(std::memory_order_relaxed);
}

void idle_thread_protocol(int n)
{
  thread_status[n].store(THRSTAT_RUNNING, std::memory_order_relaxed);
  int sem = thread_table[n].wake_semaphore;
  while (!stopping(n)) {
    if (thread_command[n].load(std::memory_order_relaxed) == THRCMD_PAUSE) {
      thread_status[n].store(THRSTAT_PAUSED, std::memory_order_relaxed);
      while (thread_command[n].load(std::memory_order_relaxed) == THRCMD_PAUSE &&
             !kill_flag.load(std::memory_order_relaxed))
        sleep_microseconds(3000);
      thread_status[n].store(THRSTAT_RUNNING, std::memory_order_relaxed);
      continue;
    }
    if (n == THREAD_C_FI && thread_command[n].load(std::memory_order_relaxed) == c_fi_restart_command) {
      // Nothing is measured yet, so a restart is only the return to running.
      uint8_t five = c_fi_restart_command;
      thread_command[n].compare_exchange_strong(five, THRCMD_RUN);
      continue;
    }
    if (thread_command[n].load(std::memory_order_relaxed) == THRCMD_RXDA_PARK) {
      // Parked until the narrowband side releases it with command 2 and
      // semaphore 2.
      thread_status[n].store(THRSTAT_WAIT_11, std::memory_order_relaxed);
      while (thread_command[n].load(std::memory_order_relaxed) == THRCMD_RXDA_PARK &&
             !kill_flag.load(std::memory_order_relaxed))
        if (wait_semaphore_timed(SEM_RXDA_START, worker_wait_ms) < 0) sleep_microseconds(10000);
      thread_status[n].store(THRSTAT_RUNNING, std::memory_order_relaxed);
      continue;
    }
    // A timeout counts as a wake: the loop looks at the command again.
    int r = -1;
    if (sem != SEM_NONE) {
      bool mark = marks_semaphore_wait(n);
      if (mark) thread_status[n].store(THRSTAT_SEM_WAIT, std::memory_order_relaxed);
      r = wait_semaphore_timed(sem, worker_wait_ms);
      if (mark) thread_status[n].store(THRSTAT_RUNNING, std::memory_order_relaxed);
    }
    // No semaphore, or a slot that is not open (it returns at once).
    if (r < 0) sleep_microseconds(10000);
    // The screen thread copies the changed rows to the window at every wake.
    if (n == THREAD_SCRE) screen_flush();
  }
  thread_status[n].store(THRSTAT_RETURNED, std::memory_order_relaxed);
  while (thread_command[n].load(std::memory_order_relaxed) != THRCMD_IDLE) sleep_microseconds(1000);
}
