// The monotonic counter in nanoseconds, the UTC time of day and sleeps.
#include "platform/clock.h"

#include <sched.h>

#include <cerrno>
#include <ctime>

// Wraps the POSIX clocks: CLOCK_MONOTONIC for ticks and sleeps, which setting the system time does
// not move, and CLOCK_REALTIME for the UTC date. A failed read returns false with its output
// zeroed.
bool os_counter_frequency(uint64_t* frequency)
{
  timespec res;
  if (clock_getres(CLOCK_MONOTONIC, &res) != 0) {
    *frequency = 0;
    return false;
  }
  *frequency = os_counter_frequency_hz;
  return true;
}

bool os_counter_read(uint64_t* ticks)
{
  timespec t;
  if (clock_gettime(CLOCK_MONOTONIC, &t) != 0) {
    *ticks = 0;
    return false;
  }
  *ticks = uint64_t(t.tv_sec) * 1000000000ull + uint64_t(t.tv_nsec);
  return true;
}

bool os_system_time_utc(os_system_time* t)
{
  *t = os_system_time{};
  timespec now;
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
  time_t secs = now.tv_sec;
  tm b;
  if (!gmtime_r(&secs, &b)) return false;
  t->year = b.tm_year + 1900;
  t->month = b.tm_mon + 1;
  t->day = b.tm_mday;
  t->hour = b.tm_hour;
  t->minute = b.tm_min;
  // A leap second can come as 60 and is held at 59.
  t->second = b.tm_sec > 59 ? 59 : b.tm_sec;
  t->millisecond = int(now.tv_nsec / 1000000L);
  return true;
}

void os_sleep_ms(int ms)
{
  if (ms <= 0) return;
  timespec until;
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += ms / 1000;
  until.tv_nsec += long(ms % 1000) * 1000000L;
  // clock_nanosleep refuses a tv_nsec of 1000000000 or more, and the loop would end without
  // sleeping. Adding 700 ms to 0.5 s carries one second and leaves 200000000.
  if (until.tv_nsec >= 1000000000L) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000L;
  }
  // An absolute deadline lets a signal interrupt the sleep without
  // shortening it.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

void os_yield() { sched_yield(); }
