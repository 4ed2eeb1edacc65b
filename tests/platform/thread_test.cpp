#include "platform/clock.h"
#include "platform/os_thread.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

int return_argument(void* arg) { return *static_cast<int*>(arg); }

std::atomic<int> spin_stop{0};
int spin_until_told(void*)
{
  volatile double x = 0;
  while (!spin_stop.load()) x = x + 1.0;
  return 7;
}

TEST(os_thread, create_join_and_join_again)
{
  os_thread t;
  int value = 42;
  ASSERT_TRUE(os_thread_create(&t, return_argument, &value));
  EXPECT_TRUE(os_thread_is_joinable(&t));
  EXPECT_EQ(os_thread_join(&t), 42);
  EXPECT_FALSE(os_thread_is_joinable(&t));
  // A second join finds nothing to wait for.
  EXPECT_EQ(os_thread_join(&t), -1);
  EXPECT_EQ(os_thread_cpu_seconds(&t), 0.0);
}

TEST(os_thread, never_created_slot_returns_at_once)
{
  os_thread t;
  EXPECT_FALSE(os_thread_is_joinable(&t));
  EXPECT_EQ(os_thread_join(&t), -1);
  EXPECT_EQ(os_thread_cpu_seconds(&t), 0.0);
}

// A timed join of a thread that still runs gives up and leaves the slot
// holding it; once the thread has ended it joins, and a slot that holds
// no thread needs no wait.
TEST(os_thread, timed_join_waits_only_for_a_thread_that_ends)
{
  os_thread t;
  EXPECT_TRUE(os_thread_join_timed(&t, 10));
  spin_stop.store(0);
  ASSERT_TRUE(os_thread_create(&t, spin_until_told, nullptr));
  EXPECT_FALSE(os_thread_join_timed(&t, 20));
  EXPECT_TRUE(os_thread_is_joinable(&t));
  spin_stop.store(1);
  bool joined = false;
  for (int i = 0; i < 600 && !joined; i++) joined = os_thread_join_timed(&t, 100);
  EXPECT_TRUE(joined);
  EXPECT_FALSE(os_thread_is_joinable(&t));
  EXPECT_EQ(os_thread_join(&t), -1);
}

TEST(os_thread, relaunch_joins_the_previous_thread)
{
  os_thread t;
  int a = 1, b = 2;
  ASSERT_TRUE(os_thread_create(&t, return_argument, &a));
  ASSERT_TRUE(os_thread_create(&t, return_argument, &b));
  EXPECT_EQ(os_thread_join(&t), 2);
}

TEST(os_thread, cpu_time_of_a_busy_thread_grows)
{
  os_thread t;
  spin_stop = 0;
  ASSERT_TRUE(os_thread_create(&t, spin_until_told, nullptr));
  os_sleep_ms(50);
  double used = os_thread_cpu_seconds(&t);
  spin_stop = 1;
  EXPECT_EQ(os_thread_join(&t), 7);
  EXPECT_GT(used, 0.0);
  EXPECT_LT(used, 60.0);
  double process = -1;
  ASSERT_TRUE(os_process_cpu_seconds(&process));
  EXPECT_GE(process, used);
}

TEST(os_thread, affinity_and_best_effort_priorities)
{
  uint32_t mask = 0;
  ASSERT_TRUE(os_affinity_mask(&mask));
  EXPECT_NE(mask, 0u);
  // Refusals are silent; the calls must simply return.
  os_thread_raise_priority_highest();
  os_set_process_priority_class(0);
  os_set_process_priority_class(1);
}

}  // namespace
