// Semaphores and events over pthread mutexes and condition variables.
// Timed waits run on CLOCK_MONOTONIC so that a change of the time of day
// can't stretch or shorten them.
#include "platform/sync.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

namespace {

// RAII for a pthread mutex (platform/ only).
struct locked {
  pthread_mutex_t* m;
  explicit locked(pthread_mutex_t* mutex) : m(mutex) { pthread_mutex_lock(m); }
  ~locked() { pthread_mutex_unlock(m); }
  locked(const locked&) = delete;
  locked& operator=(const locked&) = delete;
};

timespec deadline_after(int timeout_ms)
{
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  t.tv_sec += timeout_ms / 1000;
  t.tv_nsec += long(timeout_ms % 1000) * 1000000L;
  if (t.tv_nsec >= 1000000000L) {
    t.tv_sec += 1;
    t.tv_nsec -= 1000000000L;
  }
  return t;
}

// Waits on the condition until woken or the deadline passes; false when
// the deadline has passed.
bool wait_until(pthread_cond_t* c, pthread_mutex_t* m, const timespec* deadline)
{
  if (!deadline) {
    pthread_cond_wait(c, m);
    return true;
  }
  return pthread_cond_clockwait(c, m, CLOCK_MONOTONIC, deadline) != ETIMEDOUT;
}

}  // namespace

void os_semaphore_create(os_semaphore* s, int initial, int maximum)
{
  locked l(&s->lock);
  s->maximum = maximum;
  s->count = initial < 0 ? 0 : (initial > maximum ? maximum : initial);
  s->open = true;
}

void os_semaphore_close(os_semaphore* s)
{
  locked l(&s->lock);
  s->open = false;
  s->count = 0;
  pthread_cond_broadcast(&s->wake);
}

bool os_semaphore_is_open(os_semaphore* s)
{
  locked l(&s->lock);
  return s->open;
}

bool os_semaphore_post(os_semaphore* s, int n)
{
  locked l(&s->lock);
  if (!s->open || n <= 0 || n > s->maximum - s->count) return false;
  s->count += n;
  if (n == 1)
    pthread_cond_signal(&s->wake);
  else
    pthread_cond_broadcast(&s->wake);
  return true;
}

int os_semaphore_wait(os_semaphore* s, int timeout_ms)
{
  timespec deadline{};
  const timespec* d = nullptr;
  if (timeout_ms >= 0) {
    deadline = deadline_after(timeout_ms);
    d = &deadline;
  }
  locked l(&s->lock);
  for (;;) {
    if (!s->open) return -1;
    if (s->count > 0) {
      s->count--;
      return 0;
    }
    bool woken = wait_until(&s->wake, &s->lock, d);
    if (!woken) {
      // A post that came with the timeout still counts.
      if (!s->open) return -1;
      if (s->count > 0) {
        s->count--;
        return 0;
      }
      return 1;
    }
  }
}

bool os_semaphore_trywait(os_semaphore* s)
{
  locked l(&s->lock);
  if (!s->open || s->count <= 0) return false;
  s->count--;
  return true;
}

struct os_event {
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t wake = PTHREAD_COND_INITIALIZER;
  bool signalled = false;
  std::string name;
};

namespace {
// Events live until the process ends: callbacks of other libraries may
// set them at any time.
std::mutex event_registry_lock;
std::vector<os_event*>* event_registry = nullptr;
}  // namespace

os_event* os_event_create(const char* name)
{
  std::lock_guard<std::mutex> l(event_registry_lock);
  if (!event_registry) event_registry = new std::vector<os_event*>;
  bool named = name && name[0];
  if (named) {
    for (os_event* e : *event_registry)
      if (e->name == name) return e;
  }
  os_event* e = new os_event;
  if (named) e->name = name;
  event_registry->push_back(e);
  return e;
}

void os_event_set(os_event* e)
{
  if (!e) return;
  locked l(&e->lock);
  e->signalled = true;
  pthread_cond_signal(&e->wake);
}

int os_event_wait(os_event* e, int timeout_ms)
{
  if (!e) return 1;
  timespec deadline{};
  const timespec* d = nullptr;
  if (timeout_ms >= 0) {
    deadline = deadline_after(timeout_ms);
    d = &deadline;
  }
  locked l(&e->lock);
  while (!e->signalled) {
    if (!wait_until(&e->wake, &e->lock, d)) {
      if (e->signalled) break;
      return 1;
    }
  }
  e->signalled = false;
  return 0;
}
