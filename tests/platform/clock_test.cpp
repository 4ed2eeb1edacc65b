/*
 * Reads the monotonic counter and the UTC date through the platform layer and checks their ranges.
 * Elapsed times come from two counter readings around a sleep, so the sleep's lower bound and the
 * counter's unit are checked together.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <thread>

namespace {

void ignore_signal(int) {}

TEST(clock, counter_is_nanoseconds_and_never_goes_back)
{
  uint64_t f = 0;
  ASSERT_TRUE(os_counter_frequency(&f));
  EXPECT_EQ(f, 1000000000ull);
  uint64_t a = 0, b = 0;
  ASSERT_TRUE(os_counter_read(&a));
  os_sleep_ms(2);
  ASSERT_TRUE(os_counter_read(&b));
  EXPECT_GE(b - a, 2000000ull);
}

TEST(clock, system_time_is_a_plausible_utc_date)
{
  os_system_time t;
  ASSERT_TRUE(os_system_time_utc(&t));
  EXPECT_GE(t.year, 2024);
  EXPECT_GE(t.month, 1);
  EXPECT_LE(t.month, 12);
  EXPECT_GE(t.day, 1);
  EXPECT_LE(t.day, 31);
  EXPECT_LE(t.hour, 23);
  EXPECT_LE(t.minute, 59);
  EXPECT_LE(t.second, 59);
  EXPECT_LE(t.millisecond, 999);
}

// A second thread signals this one about every 5 ms, so a sleep that ended at its first
// interruption would measure far less than 100 ms.
TEST(clock, interrupted_sleep_lasts_the_full_time)
{
  struct sigaction sa {};
  sa.sa_handler = ignore_signal;  // no SA_RESTART: the sleep sees EINTR
  struct sigaction old {};
  sigaction(SIGUSR1, &sa, &old);
  pthread_t sleeper = pthread_self();
  std::atomic<bool> done{false};
  std::thread pester([&] {
    while (!done.load()) {
      pthread_kill(sleeper, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  uint64_t a, b;
  os_counter_read(&a);
  os_sleep_ms(100);
  os_counter_read(&b);
  done = true;
  // The signalling thread must end before the old action is restored, since SIGUSR1 by default
  // ends the process.
  pester.join();
  sigaction(SIGUSR1, &old, nullptr);
  EXPECT_GE(b - a, 100000000ull);
}

}  // namespace
