/*
 * Exercises the counting semaphore and the named event, both alone and with a second thread
 * blocked in a wait. Both waits answer 0 when they got what they waited for and 1 when the time
 * ran out; the semaphore adds -1 for a closed slot. A semaphore lives in a slot that its user owns
 * and may open again after closing, while events are handed out by name.
 */
#include "platform/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

TEST(semaphore, honours_its_maximum)
{
  static os_semaphore s;
  os_semaphore_create(&s, 0, 1024);
  for (int i = 0; i < 1024; i++) ASSERT_TRUE(os_semaphore_post(&s)) << i;
  EXPECT_FALSE(os_semaphore_post(&s));
  // A post of several that would pass the maximum changes nothing.
  ASSERT_EQ(os_semaphore_wait(&s, 0), 0);
  // One wait has brought the count to 1023, so two more would make 1025. The whole post is
  // refused, and the single post after it still fits at 1024.
  EXPECT_FALSE(os_semaphore_post(&s, 2));
  EXPECT_TRUE(os_semaphore_post(&s, 1));
  int taken = 0;
  while (os_semaphore_trywait(&s)) taken++;
  EXPECT_EQ(taken, 1024);
  os_semaphore_close(&s);
}

TEST(semaphore, closed_slot_ignores_posts_and_waits_return_at_once)
{
  // Static storage starts as zeros, and a slot in that state has to behave as closed.
  static os_semaphore never_opened;
  EXPECT_FALSE(os_semaphore_post(&never_opened));
  EXPECT_EQ(os_semaphore_wait(&never_opened, -1), -1);
  EXPECT_FALSE(os_semaphore_trywait(&never_opened));

  static os_semaphore s;
  os_semaphore_create(&s, 0, 1024);
  ASSERT_TRUE(os_semaphore_post(&s));
  os_semaphore_close(&s);
  EXPECT_FALSE(os_semaphore_is_open(&s));
  EXPECT_FALSE(os_semaphore_post(&s));
  EXPECT_EQ(os_semaphore_wait(&s, -1), -1);
  // Reopening starts from the given count, not from what was left.
  os_semaphore_create(&s, 0, 1024);
  // The unit posted before the close is gone, so the wait times out with 1 instead of taking it.
  EXPECT_EQ(os_semaphore_wait(&s, 0), 1);
  os_semaphore_close(&s);
}

TEST(semaphore, close_wakes_every_waiter)
{
  static os_semaphore s;
  os_semaphore_create(&s, 0, 1024);
  std::atomic<int> results[3];
  // 99 is none of the wait results checked here, so a waiter that stored nothing would show.
  for (auto& r : results) r = 99;
  std::vector<std::thread> waiters;
  for (auto& r : results) waiters.emplace_back([&r] { r = os_semaphore_wait(&s, -1); });
  // Let them reach the wait; the result is the same if one comes late.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  os_semaphore_close(&s);
  for (auto& t : waiters) t.join();
  for (auto& r : results) EXPECT_EQ(r.load(), -1);
}

TEST(semaphore, post_wakes_a_waiter_and_timed_wait_times_out)
{
  static os_semaphore s;
  os_semaphore_create(&s, 0, 1024);
  EXPECT_EQ(os_semaphore_wait(&s, 30), 1);
  std::atomic<int> result{99};
  // The ten-second limit keeps a lost post from hanging the test; it would end with 1.
  std::thread t([&] { result = os_semaphore_wait(&s, 10000); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(os_semaphore_post(&s));
  t.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_FALSE(os_semaphore_trywait(&s));
  os_semaphore_create(&s, 2, 1024);
  EXPECT_TRUE(os_semaphore_trywait(&s));
  EXPECT_TRUE(os_semaphore_trywait(&s));
  EXPECT_FALSE(os_semaphore_trywait(&s));
  os_semaphore_close(&s);
}

TEST(event, same_name_same_event_and_it_resets_itself)
{
  os_event* a = os_event_create("test_event_a");
  os_event* b = os_event_create("test_event_a");
  os_event* c = os_event_create("test_event_c");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  // Without a name nothing is shared, so two calls give two events.
  EXPECT_NE(os_event_create(nullptr), os_event_create(nullptr));

  EXPECT_EQ(os_event_wait(a, 0), 1);
  os_event_set(b);
  os_event_set(b);  // a set event stays set once; it does not count
  EXPECT_EQ(os_event_wait(c, 0), 1);
  EXPECT_EQ(os_event_wait(a, 0), 0);
  // The wait before this one reset the event, and the second set left nothing extra behind.
  EXPECT_EQ(os_event_wait(a, 20), 1);
}

TEST(event, set_from_another_thread_releases_a_wait)
{
  os_event* e = os_event_create("test_event_thread");
  std::atomic<int> result{99};
  std::thread t([&] { result = os_event_wait(e, 10000); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  os_event_set(e);
  t.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(os_event_wait(e, 0), 1);
}

}  // namespace
