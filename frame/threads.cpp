// Thread table, command and status bytes, the nine wake semaphores and
// thread control.
#include "frame/threads.h"

#include <cstdint>
#include <mutex>

#include "frame/errors.h"
#include "frame/screen.h"
#include "frame/services.h"
#include "frame/userint.h"

// The bodies are the conductor's: install_thread_table sets them at
// start-up, and a launch of a slot without one is a fatal error.
thread_entry thread_table[thread_count] = {
    {nullptr, "RxAD", SEM_NONE, false},  // the body raises itself
    {nullptr, "Rxrn", SEM_NONE, true},        {nullptr, "Rxfn", SEM_NONE, true},
    {nullptr, "Rxfi", SEM_NONE, false},       {nullptr, "SR14", SEM_NONE, true},
    {nullptr, "RxDA", SEM_RXDA_START, false}, {nullptr, "Scre", SEM_SCREEN, false},
    {nullptr, "TxAD", SEM_NONE, false},       {nullptr, "TxDA", SEM_TX_OUTPUT, false},
    {nullptr, "Wdsp", SEM_TIMF1, false},      {nullptr, "Ndsp", SEM_NARROW, false},
    {nullptr, "Cmds", SEM_KEYBOARD, false},   {nullptr, "TxTe", SEM_NARROW, false},
    {nullptr, "PowT", SEM_NARROW, false},     {nullptr, "ADte", SEM_TIMF1, false},
    {nullptr, "C_IQ", SEM_NARROW, false},     {nullptr, "C_in", SEM_TIMF1, false},
    {nullptr, "C_fi", SEM_NARROW, false},     {nullptr, "Tune", SEM_TIMF1, false},
    {nullptr, "Serv", SEM_NONE, false},       {nullptr, "Pers", SEM_NONE, true},
    {nullptr, "Radr", SEM_NARROW, false},     {nullptr, "fft2", SEM_TIMF2, false},
    {nullptr, "Tf2 ", SEM_FFT1, false},       {nullptr, "RxDB", SEM_NONE, true},
};

std::atomic<uint8_t> thread_command[thread_count];
std::atomic<uint8_t> thread_status[thread_count];
std::atomic<int> kill_flag{0};
std::atomic<int> threads_running{0};
os_thread thread_handle[thread_count];
os_semaphore semaphore_table[semaphore_count];
std::atomic<int> thread_launch_fail_test{0};

void (*sdr14_stop_close)() = nullptr;
void (*perseus_stop_close)() = nullptr;

static bool valid_thread(int n) { return n >= 0 && n < thread_count; }
static bool valid_semaphore(int i) { return i >= 0 && i < semaphore_count; }

static void post_wake_semaphore(int n)
{
  int s = thread_table[n].wake_semaphore;
  if (s != SEM_NONE) post_semaphore(s);
}

// Changes thread n's command from `from` to `to` only: a stop that a
// controller writes meanwhile is never overwritten.
static bool command_from_to(int n, uint8_t from, uint8_t to)
{
  return thread_command[n].compare_exchange_strong(from, to, std::memory_order_acq_rel);
}

static thread_local int own_thread_number = -1;
int calling_worker_thread() { return own_thread_number; }

// 1 while slot n holds no thread that is still inside its body; stored
// with release as the last act of the thread's entry.
static std::atomic<uint8_t> thread_ended[thread_count] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                                          1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

// The entry every worker thread starts in; the argument is its number.
static int worker_thread_entry(void* arg)
{
  int n = int(reinterpret_cast<intptr_t>(arg));
  own_thread_number = n;
  if (thread_table[n].highest) os_thread_raise_priority_highest();
  thread_table[n].body();
  thread_ended[n].store(1, std::memory_order_release);
  return 100;
}

void join_every_worker_thread()
{
  // A thread still in its body (a stop that gave up) is left alone.
  for (int n = 0; n < thread_count; n++)
    if (n != own_thread_number && thread_ended[n].load(std::memory_order_acquire) != 0)
      os_thread_join_timed(&thread_handle[n], 2000);
}

void launch_worker_thread(int n)
{
  if (!valid_thread(n)) return;
  if (thread_table[n].body == nullptr) {
    tvkerr(9871202);
    return;
  }
  // The slot's previous thread has been told to return; reap it so that
  // repeated runs don't leak stacks.
  os_thread_join(&thread_handle[n]);
  set_thread_status(n, THRSTAT_CREATED);
  set_thread_command(n, THRCMD_RUN);
  threads_running.store(1, std::memory_order_relaxed);
  thread_ended[n].store(0, std::memory_order_relaxed);
  bool created = false;
  if (thread_launch_fail_test.load(std::memory_order_relaxed) == 0)
    created = os_thread_create(&thread_handle[n], worker_thread_entry, reinterpret_cast<void*>(intptr_t(n)));
  if (!created) {
    thread_ended[n].store(1, std::memory_order_relaxed);
    // No thread exists: leave no command or status behind that the
    // close-down would wait for.
    set_thread_command(n, THRCMD_IDLE);
    set_thread_status(n, THRSTAT_IDLE);
    tvkerr(9871201);
  }
}

// Pauses of the screen thread nest: several threads draw (Wdsp's drags
// and layouts, Ndsp's narrowband restarts, Cmds' entry keys, the wheel)
// and may overlap. Each thread holds at most one; Scre runs again when
// the last is resumed. The lock only orders the depth with the command.
static std::mutex screen_pause_lock;
static int screen_pause_depth;
static thread_local bool screen_pause_held;

int screen_pause_count()
{
  std::lock_guard<std::mutex> g(screen_pause_lock);
  return screen_pause_depth;
}

// True when the caller must go on to set the command and wait.
static bool take_screen_pause()
{
  std::lock_guard<std::mutex> g(screen_pause_lock);
  if (screen_pause_held) {
    tvkerr(1224);
    return false;
  }
  uint8_t c = thread_command_of(THREAD_SCRE);
  if (c == THRCMD_PAUSE && screen_pause_depth == 0) {
    // Paused by a controller outside this count.
    tvkerr(1224);
    return false;
  }
  // A stop written meanwhile (the controller takes no lock) stands: the
  // screen thread is ending and draws no more, and a pause written over
  // the stop would leave the stopper waiting for ever.
  if (c != THRCMD_PAUSE && !command_from_to(THREAD_SCRE, THRCMD_RUN, THRCMD_PAUSE)) return false;
  screen_pause_held = true;
  screen_pause_depth++;
  return true;
}

void pause_thread(int n)
{
  if (!valid_thread(n)) return;
  yield_cpu();
  if (thread_command_of(n) == THRCMD_IDLE || thread_status_of(n) == THRSTAT_RETURNED || kill_requested())
    return;
  if (n == THREAD_SCRE) {
    if (!take_screen_pause()) return;
  } else {
    uint8_t c = thread_command_of(n);
    if (c == THRCMD_PAUSE) {
      tvkerr(1224);
      return;
    }
    if (c == THRCMD_STOP || !command_from_to(n, c, THRCMD_PAUSE)) return;
  }
  for (int pass = 0; pass < 5; pass++) {
    // With the FFT1 stream from the network the screen thread may wait
    // long for its next wake.
    if (n == THREAD_SCRE && thread_status_of(n) == THRSTAT_SEM_WAIT && (ui.network_flag & network_fft1_input))
      post_semaphore(SEM_SCREEN);
    yield_cpu();
    if (thread_status_of(n) == THRSTAT_PAUSED) return;
  }
  for (;;) {
    if (kill_requested()) return;
    // The waiting screen thread must wake to see the pause.
    if (n == THREAD_SCRE && thread_status_of(n) == THRSTAT_SEM_WAIT) post_semaphore(SEM_SCREEN);
    sleep_microseconds(5000);
    uint8_t s = thread_status_of(n);
    // A thread that has returned can never acknowledge the pause, and one
    // stopped meanwhile may have been released (status 0) between polls.
    if (s == THRSTAT_PAUSED || s == THRSTAT_RETURNED || thread_command_of(n) != THRCMD_PAUSE) return;
  }
}

void resume_thread(int n)
{
  if (!valid_thread(n)) return;
  yield_cpu();
  if (n == THREAD_SCRE) {
    std::lock_guard<std::mutex> g(screen_pause_lock);
    // A resume without a pause of this thread (F1 resumes twice) does
    // nothing.
    if (!screen_pause_held) return;
    screen_pause_held = false;
    if (--screen_pause_depth > 0) return;
    if (!kill_requested()) command_from_to(n, THRCMD_PAUSE, THRCMD_RUN);
    return;
  }
  if (!kill_requested()) command_from_to(n, THRCMD_PAUSE, THRCMD_RUN);
}

void pause_screen_thread()
{
  pause_thread(THREAD_SCRE);
  mouse_hook_a();
}

// Waits, in 1 ms steps for at most two seconds, until thread n's entry
// has returned from its body; false when it still runs. What the thread
// did comes before what the caller does next (acquire), so a run's
// memory can go once this says so. The calling thread is never waited for.
static bool await_thread_end(int n)
{
  if (n == own_thread_number) return false;
  for (int i = 0; i < 2000; i++) {
    if (thread_ended[n].load(std::memory_order_acquire) != 0) return true;
    sleep_microseconds(1000);
  }
  return false;
}

void stop_thread(int n)
{
  if (!valid_thread(n)) return;
  if (thread_command_of(n) == THRCMD_IDLE) {
    tvkerr(765934);
    return;
  }
  set_thread_command(n, THRCMD_STOP);
  post_wake_semaphore(n);
  yield_cpu();
  int pass = 0;
  for (;;) {
    if (thread_status_of(n) == THRSTAT_RETURNED) {
      set_thread_command(n, THRCMD_IDLE);
      // Released, it returns at once: once it has, nothing it used is
      // touched any more when the caller goes on to free it.
      await_thread_end(n);
      set_thread_status(n, THRSTAT_IDLE);
      return;
    }
    post_wake_semaphore(n);
    pass++;
    sleep_microseconds(3000);
    if (pass == 100) {
      // A thread blocked in a device read returns once the device closes.
      if (n == THREAD_SR14) call_layer_hook(sdr14_stop_close);
      if (n == THREAD_PERS) call_layer_hook(perseus_stop_close);
    }
  }
}

void join_worker_thread(int n)
{
  if (!valid_thread(n)) return;
  if (thread_command_of(n) == THRCMD_IDLE) return;
  os_thread_join(&thread_handle[n]);
  set_thread_status(n, THRSTAT_IDLE);
}

void stop_all_threads()
{
  kill_flag.store(1, std::memory_order_relaxed);
  sleep_microseconds(10000);
  // A thread still running with command 0 (its command cleared while it
  // ends) is waited for too: the run's memory may go once this returns.
  auto still_runs = [](int n) {
    uint8_t s = thread_status_of(n);
    return thread_command_of(n) != THRCMD_IDLE || (s != THRSTAT_RETURNED && s != THRSTAT_IDLE);
  };
  int counted = 0;
  for (int n = 0; n < thread_count; n++) {
    if (still_runs(n)) {
      set_thread_command(n, THRCMD_STOP);
      post_wake_semaphore(n);
      counted++;
    }
  }
  if (counted == 0) {
    for (int n = 0; n < thread_count; n++) await_thread_end(n);
    threads_running.store(0, std::memory_order_release);
    return;
  }
  for (int pass = 0; pass < 500; pass++) {
    sleep_microseconds(20000);
    counted = 0;
    for (int n = 0; n < thread_count; n++) {
      uint8_t s = thread_status_of(n);
      if (s == THRSTAT_RETURNED || s == THRSTAT_IDLE) {
        set_thread_command(n, THRCMD_IDLE);
      } else if (still_runs(n)) {
        post_wake_semaphore(n);
        set_thread_command(n, THRCMD_STOP);
        counted++;
      }
    }
    if (counted == 0) {
      // Every thread's last use of the run's memory comes before whoever
      // sees threads_running cleared (acquire) frees it.
      for (int n = 0; n < thread_count; n++) await_thread_end(n);
      threads_running.store(0, std::memory_order_release);
      return;
    }
  }
  // Threads that still run may use the run's memory: threads_running
  // stays set so that nobody frees it; the program ends by the exit path
  // or the close box without joining them.
  show_internal_error(2);
  screen_flush();
}

void create_semaphore(int i)
{
  if (!valid_semaphore(i)) return;
  if (os_semaphore_is_open(&semaphore_table[i])) {
    tvkerr(83456);
    return;
  }
  os_semaphore_create(&semaphore_table[i], 0, semaphore_maximum);
}

void close_semaphore(int i)
{
  if (!valid_semaphore(i)) return;
  if (!os_semaphore_is_open(&semaphore_table[i])) {
    tvkerr(672319);
    return;
  }
  os_semaphore_close(&semaphore_table[i]);
}

void create_run_semaphores()
{
  for (int i = 0; i <= 5; i++) create_semaphore(i);
}

void close_run_semaphores()
{
  for (int i = 0; i <= 5; i++) close_semaphore(i);
}

void wait_semaphore(int i)
{
  if (!valid_semaphore(i)) return;
  os_semaphore_wait(&semaphore_table[i], -1);
}

int wait_semaphore_timed(int i, int timeout_ms)
{
  if (!valid_semaphore(i)) return -1;
  return os_semaphore_wait(&semaphore_table[i], timeout_ms);
}

bool try_wait_semaphore(int i)
{
  if (!valid_semaphore(i)) return false;
  return os_semaphore_trywait(&semaphore_table[i]);
}

void post_semaphore(int i)
{
  if (!valid_semaphore(i)) return;
  os_semaphore_post(&semaphore_table[i], 1);
}

// ---- the thread protocol ------------------------------------------------

bool wait_wake_semaphore(int n, int sem, int closed_sleep_us)
{
  set_thread_status(n, THRSTAT_SEM_WAIT);
  int r = wait_semaphore_timed(sem, worker_wait_ms);
  set_thread_status(n, THRSTAT_RUNNING);
  if (r < 0) sleep_microseconds(closed_sleep_us);
  return r == 0;
}

void hold_while_paused(int n)
{
  set_thread_status(n, THRSTAT_PAUSED);
  while (thread_command_of(n) == THRCMD_PAUSE && !kill_requested()) sleep_microseconds(3000);
  set_thread_status(n, THRSTAT_RUNNING);
}

bool next_pass(int n, void (*pause)(int n))
{
  for (;;) {
    uint8_t c = thread_command_of(n);
    if (kill_requested() || (c != THRCMD_RUN && c != THRCMD_PAUSE)) return false;
    if (c != THRCMD_PAUSE) return true;
    pause(n);
  }
}

void end_thread(int n)
{
  set_thread_status(n, THRSTAT_RETURNED);
  while (thread_command_of(n) != THRCMD_IDLE) sleep_microseconds(1000);
}

bool wait_for_thread_status(int n, uint8_t s, int step_us, bool (*go_on)())
{
  for (;;) {
    uint8_t st = thread_status_of(n);
    if (st == s) return true;
    if (st == THRSTAT_RETURNED || !go_on()) return false;
    sleep_microseconds(step_us);
  }
}
