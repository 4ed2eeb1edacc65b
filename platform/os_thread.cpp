// Threads over pthreads. Priorities are best effort: Linux lets only a
// privileged process raise them, and a refusal leaves things as they are.
#include "platform/os_thread.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <new>

namespace {

// Runs threads in slots, adjusts priorities and reads processor times. os_thread_create passes the
// entry and its argument in a heap record that thread_start takes over, and the entry's int
// travels back through the thread's pointer result to os_thread_join. The slot's lock guards its
// flags and handle, so that one joiner gets the thread and its clock isn't read after a join.
// Priority changes act on the calling thread.
struct start_record {
  os_thread_entry entry;
  void* arg;
};

void* thread_start(void* p)
{
  // Copied and freed before the entry runs, so the record is gone even if the entry ends the
  // thread itself.
  start_record r = *static_cast<start_record*>(p);
  delete static_cast<start_record*>(p);
  return reinterpret_cast<void*>(intptr_t(r.entry(r.arg)));
}

pid_t current_tid() { return pid_t(syscall(SYS_gettid)); }

// Lowers the calling thread's nice value by `steps`, never above the
// strongest value the system allows.
void lower_nice(int steps)
{
  // -1 is also a valid nice value, so errno, cleared first, tells it from a failure.
  errno = 0;
  int now = getpriority(PRIO_PROCESS, id_t(current_tid()));
  if (now == -1 && errno != 0) return;
  int want = now - steps;
  // From -15, ten steps would give -25, so the value stops at -20.
  if (want < -20) want = -20;
  setpriority(PRIO_PROCESS, id_t(current_tid()), want);
}

}  // namespace

bool os_thread_create(os_thread* t, os_thread_entry entry, void* arg)
{
  // Comes before the lock, since the join takes the same non-recursive mutex. It blocks until an
  // earlier, unjoined thread has ended.
  os_thread_join(t);
  start_record* r = new (std::nothrow) start_record{entry, arg};
  std::lock_guard<std::mutex> g(t->lock);
  if (!r) {
    t->exists = false;
    t->joinable = false;
    return false;
  }
  pthread_t h;
  if (pthread_create(&h, nullptr, thread_start, r) != 0) {
    delete r;
    t->exists = false;
    t->joinable = false;
    return false;
  }
  t->handle = h;
  t->exists = true;
  t->joinable = true;
  return true;
}

// The slot's thread for one joiner: false when there is none to join.
static bool take_thread(os_thread* t, pthread_t* h)
{
  std::lock_guard<std::mutex> g(t->lock);
  if (!t->exists || !t->joinable) return false;
  // Claimed under the lock, so a second joiner gets false, while the wait in pthread_join runs
  // without the lock.
  t->joinable = false;
  *h = t->handle;
  return true;
}

int os_thread_join(os_thread* t)
{
  pthread_t h;
  if (!take_thread(t, &h)) return -1;
  void* result = nullptr;
  if (pthread_join(h, &result) != 0) return -1;
  return int(reinterpret_cast<intptr_t>(result));
}

bool os_thread_join_timed(os_thread* t, int timeout_ms)
{
  std::lock_guard<std::mutex> g(t->lock);
  if (!t->exists || !t->joinable) return true;
  // pthread_timedjoin_np wants an absolute CLOCK_REALTIME time. 900000000 ns plus 250 ms makes
  // 1150000000 ns, carried as one second and 150000000 ns.
  timespec until;
  clock_gettime(CLOCK_REALTIME, &until);
  int64_t ns = int64_t(until.tv_nsec) + int64_t(timeout_ms > 0 ? timeout_ms : 0) * 1000000;
  until.tv_sec += time_t(ns / 1000000000);
  until.tv_nsec = long(ns % 1000000000);
  void* result = nullptr;
  if (pthread_timedjoin_np(t->handle, &result, &until) != 0) return false;
  t->joinable = false;
  return true;
}

bool os_thread_is_joinable(const os_thread* t)
{
  std::lock_guard<std::mutex> g(t->lock);
  return t->exists && t->joinable;
}

void os_thread_raise_priority_highest()
{
  int policy;
  sched_param sp;
  // The nice value has no effect under a real-time policy, so there the real-time priority rises
  // instead, by 2 up to the policy's top.
  if (pthread_getschedparam(pthread_self(), &policy, &sp) == 0 &&
      (policy == SCHED_RR || policy == SCHED_FIFO)) {
    int top = sched_get_priority_max(policy);
    sp.sched_priority = sp.sched_priority + 2 > top ? top : sp.sched_priority + 2;
    pthread_setschedparam(pthread_self(), policy, &sp);
    return;
  }
  lower_nice(2);
}

void os_set_process_priority_class(int priority_class)
{
  switch (priority_class) {
    case 1: lower_nice(5); break;
    case 2: lower_nice(10); break;
    case 3: {
      sched_param sp{};
      sp.sched_priority = sched_get_priority_min(SCHED_RR) + 10;
      if (pthread_setschedparam(pthread_self(), SCHED_RR, &sp) != 0) lower_nice(10);
      break;
    }
    default: break;
  }
}

double os_thread_cpu_seconds(const os_thread* t)
{
  // Under the lock: a join between the test and the clock's read would
  // leave the handle of a thread that no longer exists.
  std::lock_guard<std::mutex> g(t->lock);
  if (!t->exists || !t->joinable) return 0.0;
  clockid_t c;
  if (pthread_getcpuclockid(t->handle, &c) != 0) return 0.0;
  timespec ts;
  if (clock_gettime(c, &ts) != 0) return 0.0;
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

bool os_process_cpu_seconds(double* seconds)
{
  timespec ts;
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) != 0) {
    *seconds = 0.0;
    return false;
  }
  *seconds = double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
  return true;
}

bool os_affinity_mask(uint32_t* mask)
{
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) {
    *mask = 0;
    return false;
  }
  uint32_t m = 0;
  // Bit i stands for CPU i: CPUs 0 and 2 give 5. CPUs from 32 up are left out.
  for (int i = 0; i < 32; i++)
    if (CPU_ISSET(i, &set)) m |= 1u << i;
  *mask = m;
  return true;
}
