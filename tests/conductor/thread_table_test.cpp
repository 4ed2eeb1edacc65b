// The thread protocol between a controller and the worker threads of the
// installed thread table, the stop of all threads, and the wake semaphores.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "conductor/thread_table.h"
#include "frame/errors.h"
#include "frame/threads.h"
#include "frame/userint.h"
#include "graphs/baseband_buffers.h"
#include "platform/os_thread.h"
#include "rxchain/dsp_threads.h"
#include "rxchain/receive_buffers.h"
#include "tests/eventually.h"

namespace {

// Thread 0's own body needs a sound device, and RxDA opens the output
// device; these tests need only the protocol.
static void idle_input_body() { idle_thread_protocol(THREAD_RXAD); }

class ThreadControl : public ::testing::Test {
 protected:
  void SetUp() override
  {
    install_thread_table();
    for (int n = 0; n < thread_count; n++) saved[n] = thread_table[n];
    thread_table[THREAD_RXAD].body = idle_input_body;
    saved_output_device = ui.rx_da_device_no;
    ui.rx_da_device_no = -2;
    kill_flag.store(0);
    error_number.store(0);
    threads_running.store(0);
    thread_launch_fail_test.store(0);
    for (int n = 0; n < thread_count; n++) {
      thread_command[n].store(0);
      thread_status[n].store(0);
    }
    for (int i = 0; i < semaphore_count; i++)
      if (os_semaphore_is_open(&semaphore_table[i])) os_semaphore_close(&semaphore_table[i]);
  }
  void TearDown() override
  {
    thread_launch_fail_test.store(0);
    bool any = false;
    for (int n = 0; n < thread_count; n++) any |= thread_command[n].load() != 0;
    if (any) stop_all_threads();
    for (int n = 0; n < thread_count; n++) os_thread_join(&thread_handle[n]);
    for (int i = 0; i < semaphore_count; i++)
      if (os_semaphore_is_open(&semaphore_table[i])) os_semaphore_close(&semaphore_table[i]);
    for (int n = 0; n < thread_count; n++) thread_table[n] = saved[n];
    ui.rx_da_device_no = saved_output_device;
    kill_flag.store(0);
    error_number.store(0);
  }

  static bool running(int n)
  {
    int s = thread_status[n].load();
    return s == THRSTAT_RUNNING || s == THRSTAT_SEM_WAIT;
  }

  thread_entry saved[thread_count];
  int saved_output_device = 0;
};

TEST_F(ThreadControl, LaunchPauseResumeStopOfAnIdleBody)
{
  create_run_semaphores();
  // Wdsp waits on semaphore 0; RxAD has no semaphore and sleeps instead.
  for (int n : {THREAD_WDSP, THREAD_RXAD, THREAD_TUNE}) {
    SCOPED_TRACE(thread_table[n].name);
    launch_worker_thread(n);
    EXPECT_EQ(thread_command[n].load(), THRCMD_RUN);
    EXPECT_EQ(threads_running.load(), 1);
    ASSERT_TRUE(eventually([n] { return running(n); }));

    pause_thread(n);
    EXPECT_EQ(thread_command[n].load(), THRCMD_PAUSE);
    EXPECT_EQ(thread_status[n].load(), THRSTAT_PAUSED);

    resume_thread(n);
    EXPECT_EQ(thread_command[n].load(), THRCMD_RUN);
    EXPECT_TRUE(eventually([n] { return running(n); }));

    stop_thread(n);
    EXPECT_EQ(thread_command[n].load(), THRCMD_IDLE);
    EXPECT_EQ(thread_status[n].load(), THRSTAT_IDLE);
    // The body returns once its command is 0.
    EXPECT_EQ(os_thread_join(&thread_handle[n]), 100);
  }
  EXPECT_EQ(error_number.load(), 0);
}

TEST_F(ThreadControl, RxdaParksOnItsStartHandshakeUntilReleased)
{
  create_run_semaphores();
  const int n = THREAD_RXDA;
  launch_worker_thread(n);
  ASSERT_TRUE(eventually([] { return running(THREAD_RXDA); }));
  thread_command[n].store(THRCMD_PAUSE);
  ASSERT_TRUE(eventually([] { return thread_status[THREAD_RXDA].load() == THRSTAT_PAUSED; }));
  thread_command[n].store(THRCMD_RXDA_PARK);
  ASSERT_TRUE(eventually([] { return thread_status[THREAD_RXDA].load() == THRSTAT_WAIT_11; }));
  thread_command[n].store(THRCMD_RUN);
  post_semaphore(SEM_RXDA_START);
  ASSERT_TRUE(eventually([] { return running(THREAD_RXDA); }));
  stop_thread(n);
  EXPECT_EQ(thread_status[n].load(), THRSTAT_IDLE);
  EXPECT_EQ(error_number.load(), 0);
}

TEST_F(ThreadControl, RxdaWithoutAWaveOutputLeavesTheFeedThreadAlone)
{
  // A feed thread that someone else has just started (command 2, its
  // status not yet written) keeps its command: RxDA without a device
  // never uses thread 24.
  create_run_semaphores();
  thread_command[THREAD_RXDB].store(THRCMD_RUN);
  launch_worker_thread(THREAD_RXDA);
  ASSERT_TRUE(eventually([] { return running(THREAD_RXDA); }));
  EXPECT_EQ(thread_command[THREAD_RXDB].load(), THRCMD_RUN);
  stop_thread(THREAD_RXDA);
  EXPECT_EQ(thread_command[THREAD_RXDB].load(), THRCMD_RUN) << "nor at its end";
  thread_command[THREAD_RXDB].store(THRCMD_IDLE);
  EXPECT_EQ(error_number.load(), 0);
}

TEST_F(ThreadControl, FilterCalibrationRestartsOnCommandFiveInsteadOfStopping)
{
  create_run_semaphores();
  const int n = THREAD_C_FI;
  launch_worker_thread(n);
  ASSERT_TRUE(eventually([] { return running(THREAD_C_FI); }));
  thread_command[n].store(5);
  ASSERT_TRUE(eventually([] { return thread_command[THREAD_C_FI].load() == THRCMD_RUN; }));
  EXPECT_TRUE(running(n));
  stop_thread(n);
  EXPECT_EQ(thread_status[n].load(), THRSTAT_IDLE);
  EXPECT_EQ(error_number.load(), 0);
}

TEST_F(ThreadControl, ProtocolMisusesAreFatalOrIgnored)
{
  create_run_semaphores();
  stop_thread(THREAD_NDSP);
  EXPECT_EQ(error_number.load(), 765934);
  error_number.store(0);

  // Pausing a thread that was never started does nothing.
  pause_thread(THREAD_SCRE);
  EXPECT_EQ(thread_command[THREAD_SCRE].load(), THRCMD_IDLE);
  resume_thread(THREAD_SCRE);
  EXPECT_EQ(thread_command[THREAD_SCRE].load(), THRCMD_IDLE);

  launch_worker_thread(THREAD_SCRE);
  ASSERT_TRUE(eventually([] { return running(THREAD_SCRE); }));
  pause_screen_thread();
  EXPECT_EQ(thread_status[THREAD_SCRE].load(), THRSTAT_PAUSED);
  pause_thread(THREAD_SCRE);
  EXPECT_EQ(error_number.load(), 1224);
  resume_thread(THREAD_SCRE);
  stop_thread(THREAD_SCRE);
  EXPECT_EQ(thread_status[THREAD_SCRE].load(), THRSTAT_IDLE);
}

// Screen thread stand-in that waits long on semaphore 3 and records
// whether a post (not a timeout) woke it.
std::atomic<int> posted_wakes{0};
void long_waiting_screen_body()
{
  int n = THREAD_SCRE;
  thread_status[n].store(THRSTAT_RUNNING);
  for (;;) {
    uint8_t c = thread_command[n].load();
    if (kill_flag.load() || (c != THRCMD_RUN && c != THRCMD_PAUSE)) break;
    if (c == THRCMD_PAUSE) {
      thread_status[n].store(THRSTAT_PAUSED);
      while (thread_command[n].load() == THRCMD_PAUSE && !kill_flag.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
      thread_status[n].store(THRSTAT_RUNNING);
      continue;
    }
    thread_status[n].store(THRSTAT_SEM_WAIT);
    int r = wait_semaphore_timed(SEM_SCREEN, 20000);
    thread_status[n].store(THRSTAT_RUNNING);
    if (r == 0) posted_wakes.fetch_add(1);
  }
  thread_status[n].store(THRSTAT_RETURNED);
  while (thread_command[n].load() != THRCMD_IDLE) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST_F(ThreadControl, PausingTheWaitingScreenThreadWakesItThroughItsSemaphore)
{
  create_run_semaphores();
  posted_wakes.store(0);
  thread_table[THREAD_SCRE].body = long_waiting_screen_body;
  launch_worker_thread(THREAD_SCRE);
  ASSERT_TRUE(eventually([] { return thread_status[THREAD_SCRE].load() == THRSTAT_SEM_WAIT; }));
  pause_thread(THREAD_SCRE);
  EXPECT_EQ(thread_status[THREAD_SCRE].load(), THRSTAT_PAUSED);
  EXPECT_GE(posted_wakes.load(), 1);
  resume_thread(THREAD_SCRE);
  stop_thread(THREAD_SCRE);
  EXPECT_EQ(thread_status[THREAD_SCRE].load(), THRSTAT_IDLE);
}

// A body that finishes its work on its own, as Cmds does.
std::atomic<int> self_ending_go{0};
void self_ending_body()
{
  thread_status[THREAD_CMDS].store(THRSTAT_RUNNING);
  while (!self_ending_go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  thread_status[THREAD_CMDS].store(THRSTAT_RETURNED);
}

TEST_F(ThreadControl, AThreadThatEndsByItselfIsJoinedOrStoppedAtOnce)
{
  self_ending_go.store(1);
  thread_table[THREAD_CMDS].body = self_ending_body;
  launch_worker_thread(THREAD_CMDS);
  join_worker_thread(THREAD_CMDS);
  EXPECT_EQ(thread_status[THREAD_CMDS].load(), THRSTAT_IDLE);
  EXPECT_FALSE(os_thread_is_joinable(&thread_handle[THREAD_CMDS]));

  launch_worker_thread(THREAD_CMDS);
  ASSERT_TRUE(eventually([] { return thread_status[THREAD_CMDS].load() == THRSTAT_RETURNED; }));
  stop_thread(THREAD_CMDS);
  EXPECT_EQ(thread_command[THREAD_CMDS].load(), THRCMD_IDLE);
  EXPECT_EQ(thread_status[THREAD_CMDS].load(), THRSTAT_IDLE);
  EXPECT_EQ(error_number.load(), 0);
}

TEST_F(ThreadControl, PauseEndsWhenTheThreadReturnsInstead)
{
  self_ending_go.store(0);
  thread_table[THREAD_CMDS].body = self_ending_body;
  launch_worker_thread(THREAD_CMDS);
  ASSERT_TRUE(eventually([] { return running(THREAD_CMDS); }));
  std::thread releaser([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    self_ending_go.store(1);
  });
  pause_thread(THREAD_CMDS);
  releaser.join();
  EXPECT_EQ(thread_status[THREAD_CMDS].load(), THRSTAT_RETURNED);
  stop_thread(THREAD_CMDS);
}

// Never answers a pause and never writes its status again; leaves when
// told to through deaf_quit.
std::atomic<int> deaf_quit{0};
void deaf_body()
{
  thread_status[THREAD_CMDS].store(THRSTAT_RUNNING);
  while (!deaf_quit.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A stop that releases the thread (command and status 0) between two
// polls of the pauser leaves no status 12 to see: the pause still ends.
TEST_F(ThreadControl, PauseEndsWhenAStopReleasedTheThreadBetweenPolls)
{
  deaf_quit.store(0);
  thread_table[THREAD_CMDS].body = deaf_body;
  launch_worker_thread(THREAD_CMDS);
  ASSERT_TRUE(eventually([] { return running(THREAD_CMDS); }));
  std::atomic<int> returned{0};
  std::thread pauser([&] {
    pause_thread(THREAD_CMDS);
    returned.store(1);
  });
  ASSERT_TRUE(eventually([] { return thread_command[THREAD_CMDS].load() == THRCMD_PAUSE; }));
  thread_command[THREAD_CMDS].store(THRCMD_IDLE);
  thread_status[THREAD_CMDS].store(THRSTAT_IDLE);
  EXPECT_TRUE(eventually([&] { return returned.load() == 1; }));
  kill_flag.store(1);  // frees a pauser that would wait for ever
  pauser.join();
  deaf_quit.store(1);
  os_thread_join(&thread_handle[THREAD_CMDS]);
}

// A worker in a long pass, as the screen thread is while drawing: it reads
// its command only when the pass ends, which is when the test lets it.
std::atomic<int> long_pass{0};
void long_pass_body()
{
  const int n = calling_worker_thread();
  set_thread_status(n, THRSTAT_RUNNING);
  while (next_pass(n, hold_while_paused)) {
    while (long_pass.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    wait_wake_semaphore(n, thread_table[n].wake_semaphore);
  }
  end_thread(n);
}

// What another thread asks of a worker: Ndsp serving a click on the
// coherent graph pauses the screen thread, a controller pauses Wdsp, and a
// new baseband block parks RxDA; each then lets it run again.
void ask_screen_pause()
{
  pause_screen_thread();
  resume_thread(THREAD_SCRE);
}
void ask_wdsp_pause()
{
  pause_thread(THREAD_WDSP);
  resume_thread(THREAD_WDSP);
}
void ask_output_park() { restart_output_for_baseband(); }
struct stopping_case {
  int thread;
  void (*ask)();
};
constexpr stopping_case stopping_cases[] = {
    {THREAD_SCRE, ask_screen_pause},
    {THREAD_WDSP, ask_wdsp_pause},
    {THREAD_RXDA, ask_output_park},
};

// The ask comes after the controller told the thread to stop, but before
// the thread has seen it: the stop stands, the ask ends without waiting
// for the thread, and the stop returns once the thread ends its pass. A
// pause or park written over the stop leaves the thread running or parked
// and the stopper waiting for ever.
TEST_F(ThreadControl, AskingAThreadBeingStoppedToPauseOrParkLeavesTheStopStanding)
{
  create_run_semaphores();
  const int saved_state = narrowband_state.load(), saved_restarts = narrowband_restarts.load();
  narrowband_state.store(0);  // the output runs: a new baseband block parks it
  for (const stopping_case& c : stopping_cases) {
    const int n = c.thread;
    SCOPED_TRACE(thread_table[n].name);
    long_pass.store(1);
    thread_table[n].body = long_pass_body;
    launch_worker_thread(n);
    ASSERT_TRUE(eventually([n] { return running(n); }));
    std::atomic<int> stopped{0}, asked{0};
    std::thread stopper([&] {
      stop_thread(n);
      stopped.store(1);
    });
    ASSERT_TRUE(eventually([n] { return thread_command[n].load() == THRCMD_STOP; }));
    std::thread asker([&] {
      c.ask();
      asked.store(1);
    });
    EXPECT_TRUE(eventually([&] { return asked.load() == 1 || thread_command[n].load() != THRCMD_STOP; }));
    EXPECT_EQ(thread_command[n].load(), THRCMD_STOP);
    long_pass.store(0);
    EXPECT_TRUE(eventually([&] { return stopped.load() == 1 && asked.load() == 1; }, 5));
    // Frees a stopper or an asker that would wait for ever.
    if (stopped.load() == 0 || asked.load() == 0) kill_flag.store(1);
    stopper.join();
    asker.join();
    kill_flag.store(0);
    EXPECT_EQ(thread_status[n].load(), THRSTAT_IDLE);
    EXPECT_EQ(screen_pause_count(), 0);
    EXPECT_EQ(error_number.load(), 0);
    os_thread_join(&thread_handle[n]);
    thread_command[n].store(THRCMD_IDLE);
    thread_status[n].store(THRSTAT_IDLE);
  }
  narrowband_state.store(saved_state);
  narrowband_restarts.store(saved_restarts);
}

// Returns some time after its command became 0, and says so.
std::atomic<int> slow_return_done{0};
void slow_returning_body()
{
  int n = THREAD_RXFI;
  slow_return_done.store(0);
  thread_status[n].store(THRSTAT_RUNNING);
  while (thread_command[n].load() == THRCMD_RUN && !kill_flag.load())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  thread_status[n].store(THRSTAT_RETURNED);
  while (thread_command[n].load() != THRCMD_IDLE) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  slow_return_done.store(1);
}

TEST_F(ThreadControl, RelaunchingASlotReapsItsPreviousThread)
{
  thread_table[THREAD_RXFI].body = slow_returning_body;
  launch_worker_thread(THREAD_RXFI);
  ASSERT_TRUE(eventually([] { return running(THREAD_RXFI); }));
  stop_thread(THREAD_RXFI);
  // stop_thread does not wait for the thread itself.
  EXPECT_TRUE(os_thread_is_joinable(&thread_handle[THREAD_RXFI]));
  thread_table[THREAD_RXFI].body = saved[THREAD_RXFI].body;
  launch_worker_thread(THREAD_RXFI);
  EXPECT_EQ(slow_return_done.load(), 1);
  ASSERT_TRUE(eventually([] { return running(THREAD_RXFI); }));
  stop_thread(THREAD_RXFI);
}

TEST_F(ThreadControl, AFailedLaunchLeavesNoGhost)
{
  thread_launch_fail_test.store(1);
  launch_worker_thread(THREAD_NDSP);
  EXPECT_EQ(error_number.load(), 9871201);
  EXPECT_EQ(thread_command[THREAD_NDSP].load(), THRCMD_IDLE);
  EXPECT_EQ(thread_status[THREAD_NDSP].load(), THRSTAT_IDLE);
  EXPECT_EQ(threads_running.load(), 1);
  EXPECT_FALSE(os_thread_is_joinable(&thread_handle[THREAD_NDSP]));
  // The close-down finds nothing to wait for.
  stop_all_threads();
  EXPECT_EQ(threads_running.load(), 0);
}

TEST_F(ThreadControl, StopAllEndsEveryThreadAndSetsTheKillFlag)
{
  for (int i = 0; i < semaphore_count; i++) create_semaphore(i);
  for (int n = 0; n < thread_count; n++) launch_worker_thread(n);
  ASSERT_EQ(error_number.load(), 0);
  for (int n = 0; n < thread_count; n++) {
    SCOPED_TRACE(thread_table[n].name);
    // The USB receivers' threads wait for their receiver (there is none
    // here), and the network input threads for the run's start and their
    // first packet, before they report running.
    if (n == THREAD_SR14 || n == THREAD_PERS || n == THREAD_RXRN || n == THREAD_RXFN)
      ASSERT_TRUE(eventually([n] { return thread_status[n].load() == THRSTAT_CREATED; }));
    else
      ASSERT_TRUE(eventually([n] { return running(n); }));
  }
  pause_thread(THREAD_TF2);
  stop_all_threads();
  EXPECT_EQ(kill_flag.load(), 1);
  EXPECT_EQ(threads_running.load(), 0);
  for (int n = 0; n < thread_count; n++) {
    SCOPED_TRACE(thread_table[n].name);
    EXPECT_EQ(thread_command[n].load(), THRCMD_IDLE);
    EXPECT_EQ(thread_status[n].load(), THRSTAT_RETURNED);
    EXPECT_EQ(os_thread_join(&thread_handle[n]), 100);
  }
  // From now on fatal reports are ignored and controls do nothing.
  tvkerr(5);
  EXPECT_EQ(error_number.load(), 0);
}

// Ignores every command until released, like a thread stuck in a device.
std::atomic<int> stuck_release{0};
void stuck_body()
{
  thread_status[THREAD_SERV].store(THRSTAT_RUNNING);
  while (!stuck_release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  thread_status[THREAD_SERV].store(THRSTAT_RETURNED);
}

TEST_F(ThreadControl, StopAllGivesUpOnAStuckThreadAndKeepsThreadsRunningSet)
{
  stuck_release.store(0);
  thread_table[THREAD_SERV].body = stuck_body;
  launch_worker_thread(THREAD_SERV);
  launch_worker_thread(THREAD_RXFI);
  ASSERT_TRUE(eventually([] { return running(THREAD_SERV) && running(THREAD_RXFI); }));
  stop_all_threads();
  // Memory that the stuck thread may use must not be freed: the flag says so.
  EXPECT_EQ(threads_running.load(), 1);
  EXPECT_EQ(thread_command[THREAD_SERV].load(), THRCMD_STOP);
  EXPECT_EQ(thread_command[THREAD_RXFI].load(), THRCMD_IDLE);
  EXPECT_EQ(os_thread_join(&thread_handle[THREAD_RXFI]), 100);
  stuck_release.store(1);
  EXPECT_EQ(os_thread_join(&thread_handle[THREAD_SERV]), 100);
  thread_command[THREAD_SERV].store(0);
}

// Still running with its command already 0 (a stop that cleared it):
// ends only at the kill flag, a while later.
std::atomic<int> late_done{0};
void late_body()
{
  while (!kill_flag.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  late_done.store(1);
  thread_status[THREAD_SERV].store(THRSTAT_RETURNED);
}

TEST_F(ThreadControl, StopAllWaitsForAThreadWhoseCommandIsAlreadyZero)
{
  late_done.store(0);
  thread_table[THREAD_SERV].body = late_body;
  launch_worker_thread(THREAD_SERV);
  thread_status[THREAD_SERV].store(THRSTAT_RUNNING);
  thread_command[THREAD_SERV].store(THRCMD_IDLE);
  stop_all_threads();
  EXPECT_EQ(late_done.load(), 1) << "returned while the thread still ran";
  EXPECT_EQ(threads_running.load(), 0);
  EXPECT_EQ(thread_command[THREAD_SERV].load(), THRCMD_IDLE);
  os_thread_join(&thread_handle[THREAD_SERV]);
}

TEST_F(ThreadControl, StopAllWithNothingStartedClearsThreadsRunning)
{
  threads_running.store(1);
  stop_all_threads();
  EXPECT_EQ(threads_running.load(), 0);
  EXPECT_EQ(kill_flag.load(), 1);
}

// A controller's status wait ends with the status, and never hangs on a
// thread that has returned or once the waiter must give up.
TEST_F(ThreadControl, StatusWaitEndsOnTheStatusOnAReturnedThreadOrWhenTheWaiterGivesUp)
{
  struct wait_case {
    uint8_t status;
    bool go_on;
    bool reached;
  };
  const wait_case cases[] = {
      {THRSTAT_PAUSED, true, true},     // the awaited status
      {THRSTAT_PAUSED, false, true},    // reached counts before giving up
      {THRSTAT_RETURNED, true, false},  // can never report it now
      {THRSTAT_RUNNING, false, false},  // the waiter gives up
  };
  static bool waiter_goes_on;
  for (const wait_case& c : cases) {
    thread_status[THREAD_TUNE].store(c.status);
    waiter_goes_on = c.go_on;
    EXPECT_EQ(wait_for_thread_status(THREAD_TUNE, THRSTAT_PAUSED, 1000, [] { return waiter_goes_on; }),
              c.reached)
        << int(c.status);
  }
  // A status that comes later ends the wait too.
  thread_status[THREAD_TUNE].store(THRSTAT_RUNNING);
  std::thread later([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    thread_status[THREAD_TUNE].store(THRSTAT_PAUSED);
  });
  EXPECT_TRUE(wait_for_thread_status(THREAD_TUNE, THRSTAT_PAUSED, 1000, [] { return true; }));
  later.join();
  thread_status[THREAD_TUNE].store(0);
}

TEST(ThreadSemaphores, CountStopsAtTheMaximum)
{
  const int i = SEM_TX_OUTPUT;
  if (os_semaphore_is_open(&semaphore_table[i])) os_semaphore_close(&semaphore_table[i]);
  error_number.store(0);
  kill_flag.store(0);
  create_semaphore(i);
  for (int k = 0; k < semaphore_maximum + 10; k++) post_semaphore(i);
  int taken = 0;
  while (try_wait_semaphore(i)) taken++;
  EXPECT_EQ(taken, semaphore_maximum);
  EXPECT_EQ(wait_semaphore_timed(i, 1), 1);
  post_semaphore(i);
  wait_semaphore(i);
  EXPECT_FALSE(try_wait_semaphore(i));
  EXPECT_EQ(error_number.load(), 0);
  close_semaphore(i);
}

TEST(ThreadSemaphores, OpenAndCloseMisusesAreFatal)
{
  error_number.store(0);
  kill_flag.store(0);
  for (int i = 0; i <= 5; i++)
    if (os_semaphore_is_open(&semaphore_table[i])) os_semaphore_close(&semaphore_table[i]);
  create_run_semaphores();
  create_semaphore(SEM_SCREEN);
  EXPECT_EQ(error_number.load(), 83456);
  error_number.store(0);
  close_run_semaphores();
  EXPECT_EQ(error_number.load(), 0);
  close_semaphore(SEM_SCREEN);
  EXPECT_EQ(error_number.load(), 672319);
  error_number.store(0);
  // A closed slot ignores posts and never blocks a waiter.
  post_semaphore(SEM_SCREEN);
  EXPECT_EQ(wait_semaphore_timed(SEM_SCREEN, 10000), -1);
  wait_semaphore(SEM_SCREEN);
  EXPECT_FALSE(try_wait_semaphore(SEM_SCREEN));
}

// A stop returns only once the stopped thread has left its body: what the
// thread used may be freed as soon as the stop returns.
TEST_F(ThreadControl, StopsReturnOnlyAfterTheThreadsLastUse)
{
  struct stop_case {
    const char* name;
    void (*stop)();
  } cases[] = {
      {"stop_thread", [] { stop_thread(THREAD_RXFI); }},
      {"stop_all_threads", [] { stop_all_threads(); }},
  };
  thread_table[THREAD_RXFI].body = slow_returning_body;
  for (const stop_case& c : cases) {
    SCOPED_TRACE(c.name);
    kill_flag.store(0);
    launch_worker_thread(THREAD_RXFI);
    ASSERT_TRUE(eventually([] { return running(THREAD_RXFI); }));
    c.stop();
    EXPECT_EQ(slow_return_done.load(), 1) << "the stop returned while the thread still ran";
    EXPECT_EQ(os_thread_join(&thread_handle[THREAD_RXFI]), 100);
  }
}

}  // namespace
