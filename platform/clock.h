// Monotonic counter, time of day and sleeps.
#pragma once

#include <cstdint>

// Counter ticks per second (the counter counts nanoseconds).
constexpr uint64_t os_counter_frequency_hz = 1000000000ull;

// Reads the counter frequency; false when it is not available.
bool os_counter_frequency(uint64_t* frequency);
// Reads the monotonic counter, in ticks; false on failure.
bool os_counter_read(uint64_t* ticks);

// The present time, UTC, broken down (month 1..12, day 1..31).
struct os_system_time {
  int year;
  int month;
  int day;
  int hour;
  int minute;
  int second;
  int millisecond;
};
// False when the system clock can't be read (the record is then zero).
bool os_system_time_utc(os_system_time* t);

// Sleeps at least ms milliseconds; an interrupted sleep goes on until the
// full time has passed. ms <= 0 returns at once.
void os_sleep_ms(int ms);
// Gives up the rest of the time slice.
void os_yield();
