// Counting semaphores and named auto-reset events over a mutex and a
// condition variable.
#pragma once

#include <pthread.h>

// A counting semaphore with a maximum count. The record is a static
// object that lives for the whole program: it is never destroyed, so a
// late post or wait from a thread that is still running never touches
// freed memory. A slot that is not open ignores posts, and a wait on it
// returns at once.
struct os_semaphore {
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t wake = PTHREAD_COND_INITIALIZER;
  int count = 0;
  int maximum = 0;
  bool open = false;
};

// Opens the semaphore with the given count and maximum.
void os_semaphore_create(os_semaphore* s, int initial, int maximum);
// Closes the semaphore; every thread waiting on it returns -1.
void os_semaphore_close(os_semaphore* s);
// True when the semaphore is open.
bool os_semaphore_is_open(os_semaphore* s);
// Adds n to the count and wakes waiters. Returns false, and changes
// nothing, when the semaphore is not open or the count would pass the
// maximum.
bool os_semaphore_post(os_semaphore* s, int n = 1);
// Takes one count: 0 taken, 1 timed out, -1 not open (or closed while
// waiting). A negative timeout waits without limit.
int os_semaphore_wait(os_semaphore* s, int timeout_ms);
// Takes one count when one is there, without blocking.
bool os_semaphore_trywait(os_semaphore* s);

// Named auto-reset event: a set releases one wait (or the next one) and
// the event clears itself. The same name always gives the same event;
// events are never freed. A null or empty name gives a new unnamed event.
struct os_event;
os_event* os_event_create(const char* name);
void os_event_set(os_event* e);
// 0 the event was set (and is now clear again), 1 timed out.
// A negative timeout waits without limit.
int os_event_wait(os_event* e, int timeout_ms);
