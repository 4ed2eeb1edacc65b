// A stop returns only once the stopped thread has left its body: what the
// thread used may be freed as soon as the stop returns.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "conductor/thread_table.h"
#include "frame/errors.h"
#include "frame/threads.h"
#include "platform/os_thread.h"
#include "tests/eventually.h"

namespace {

// Leaves its body 100 ms after its command became 0, still using what the
// run gave it until then.
std::atomic<int> last_use_done{0};
void lingering_body()
{
  const int n = THREAD_SERV;
  thread_status[n].store(THRSTAT_RUNNING);
  while (thread_command[n].load() == THRCMD_RUN && !kill_flag.load())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  thread_status[n].store(THRSTAT_RETURNED);
  while (thread_command[n].load() != THRCMD_IDLE) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  last_use_done.store(1);
}

struct ThreadEnd : ::testing::Test {
  thread_entry saved{};
  void SetUp() override
  {
    install_thread_table();
    saved = thread_table[THREAD_SERV];
    thread_table[THREAD_SERV].body = lingering_body;
    kill_flag.store(0);
    error_number.store(0);
    threads_running.store(0);
    for (int n = 0; n < thread_count; n++) {
      thread_command[n].store(0);
      thread_status[n].store(0);
    }
    last_use_done.store(0);
  }
  void TearDown() override
  {
    os_thread_join(&thread_handle[THREAD_SERV]);
    thread_table[THREAD_SERV] = saved;
    kill_flag.store(0);
    error_number.store(0);
    threads_running.store(0);
    thread_command[THREAD_SERV].store(0);
    thread_status[THREAD_SERV].store(0);
  }
};

TEST_F(ThreadEnd, StopsReturnOnlyAfterTheThreadsLastUse)
{
  struct stop_case {
    const char* name;
    void (*stop)();
  } cases[] = {
      {"stop_thread", [] { stop_thread(THREAD_SERV); }},
      {"stop_all_threads", [] { stop_all_threads(); }},
  };
  for (const stop_case& c : cases) {
    SCOPED_TRACE(c.name);
    kill_flag.store(0);
    last_use_done.store(0);
    launch_worker_thread(THREAD_SERV);
    ASSERT_TRUE(eventually([] { return thread_status[THREAD_SERV].load() == THRSTAT_RUNNING; }));
    c.stop();
    EXPECT_EQ(last_use_done.load(), 1) << "the stop returned while the thread still ran";
    EXPECT_EQ(os_thread_join(&thread_handle[THREAD_SERV]), 100);
  }
}

}  // namespace
