// The 25 worker threads, their command and status bytes, the nine wake
// semaphores, and the routines that start, pause, resume, stop and join
// the threads.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/os_thread.h"
#include "platform/sync.h"

// Thread numbers: the index into thread_table and every per-thread array.
constexpr int THREAD_RXAD = 0;
constexpr int THREAD_RXRN = 1;
constexpr int THREAD_RXFN = 2;
constexpr int THREAD_RXFI = 3;
constexpr int THREAD_SR14 = 4;
constexpr int THREAD_RXDA = 5;
constexpr int THREAD_SCRE = 6;
constexpr int THREAD_TXAD = 7;
constexpr int THREAD_TXDA = 8;
constexpr int THREAD_WDSP = 9;
constexpr int THREAD_NDSP = 10;
constexpr int THREAD_CMDS = 11;
constexpr int THREAD_TXTE = 12;
constexpr int THREAD_POWT = 13;
constexpr int THREAD_ADTE = 14;
constexpr int THREAD_C_IQ = 15;
constexpr int THREAD_C_IN = 16;
constexpr int THREAD_C_FI = 17;
constexpr int THREAD_TUNE = 18;
constexpr int THREAD_SERV = 19;
constexpr int THREAD_PERS = 20;
constexpr int THREAD_RADR = 21;
constexpr int THREAD_FFT2 = 22;
constexpr int THREAD_TF2 = 23;
constexpr int THREAD_RXDB = 24;
constexpr int thread_count = 25;

// Command byte values, written by a thread's controller.
constexpr uint8_t THRCMD_IDLE = 0;  // not started, or stopped and released
constexpr uint8_t THRCMD_RUN = 2;
constexpr uint8_t THRCMD_PAUSE = 4;
constexpr uint8_t THRCMD_RXDA_PARK = 11;  // RxDA's output start handshake
constexpr uint8_t THRCMD_STOP = 255;

// Status byte values, written by the thread (and by its controller while
// the thread does not run).
constexpr uint8_t THRSTAT_IDLE = 0;  // never started, or joined
constexpr uint8_t THRSTAT_CREATED = 1;
constexpr uint8_t THRSTAT_RUNNING = 2;
constexpr uint8_t THRSTAT_PAUSED = 4;
constexpr uint8_t THRSTAT_SEM_WAIT = 7;   // waiting on its wake semaphore
constexpr uint8_t THRSTAT_WAIT_11 = 11;   // thread-specific waits
constexpr uint8_t THRSTAT_RETURNED = 12;  // body done; waits for command 0
constexpr uint8_t THRSTAT_WAIT_13 = 13;

// Semaphore slots.
constexpr int SEM_TIMF1 = 0;       // new raw input for Wdsp (ADte, C_in, Tune)
constexpr int SEM_NARROW = 1;      // new transforms for Ndsp (TxTe, PowT, C_IQ, C_fi, Radr)
constexpr int SEM_RXDA_START = 2;  // release of RxDA at a narrowband (re)start
constexpr int SEM_SCREEN = 3;      // work for Scre
constexpr int SEM_TIMF2 = 4;       // new timf2 data for fft2
constexpr int SEM_FFT1 = 5;        // new first-FFT transforms for Tf2
constexpr int SEM_KEYBOARD = 6;
constexpr int SEM_TX_OUTPUT = 7;
constexpr int SEM_MOUSE = 8;
constexpr int semaphore_count = 9;
constexpr int SEM_NONE = -1;
constexpr int semaphore_maximum = 1024;

// The longest a worker waits on its wake semaphore before it looks at its
// command byte and kill_flag again.
constexpr int worker_wait_ms = 100;

// One thread table entry. The body runs the thread's work following the
// protocol of the command and status bytes; the entry routine that
// launch_worker_thread starts raises the priority first when `highest`
// is set, runs the body and returns 100.
struct thread_entry {
  void (*body)();
  const char* name;    // four characters
  int wake_semaphore;  // SEM_NONE for none
  bool highest;
};
// Names, wake semaphores and priorities are fixed here; the bodies are
// the conductor's, set by its install_thread_table at start-up (each body
// is declared by the file of the part that owns the thread). Launching a
// slot whose body is unset is fatal error 9871202. Tests may put a body of
// their own into an entry (and restore it).
extern thread_entry thread_table[thread_count];

extern std::atomic<uint8_t> thread_command[thread_count];
extern std::atomic<uint8_t> thread_status[thread_count];
// Set only by stop_all_threads; from then on tvkerr is silent and every
// loop returns early.
extern std::atomic<int> kill_flag;
// 1 from any launch until stop_all_threads finds every thread stopped.
extern std::atomic<int> threads_running;
// One thread slot per thread number; valid after a launch.
extern os_thread thread_handle[thread_count];

// The nine wake semaphores (static, never destroyed).
extern os_semaphore semaphore_table[semaphore_count];

// Thread control; n is a thread number 0..24.
void launch_worker_thread(int n);
// The number of the worker thread that calls, -1 in any other thread.
int calling_worker_thread();
void pause_thread(int n);
void resume_thread(int n);
// Pauses Scre before another thread draws; resume_thread(6) afterwards.
// Pauses of Scre by different threads nest; Scre runs again at the last
// resume. A thread that pauses it twice without resuming is error 1224;
// a resume by a thread that holds no pause does nothing.
void pause_screen_thread();
// The threads holding a pause of Scre.
int screen_pause_count();
void stop_thread(int n);
void join_worker_thread(int n);
// stop_thread and stop_all_threads return only once the threads they
// stopped have left their bodies (stop_all_threads gives up on one after
// two seconds), so what the threads used may be freed then.
void stop_all_threads();
// Joins every worker thread that has left its body: the program's exit
// reaps them all.
void join_every_worker_thread();

// Close the device a stuck SR14 or Pers thread is blocked on, after about
// 0.3 s of stop_thread: close_sdr14 and close_perseus of io/, set by the
// conductor at start-up.
extern void (*sdr14_stop_close)();
extern void (*perseus_stop_close)();

// Semaphores; i is a slot 0..8.
void create_semaphore(int i);
void close_semaphore(int i);
void create_run_semaphores();
void close_run_semaphores();
// Waits without limit; returns at once when the slot is not open.
void wait_semaphore(int i);
// Waits at most timeout_ms: 0 taken, 1 timed out, -1 slot not open.
int wait_semaphore_timed(int i, int timeout_ms);
// Takes one count when there is one: true when taken.
bool try_wait_semaphore(int i);
// Adds one; ignored when the slot is not open or the count is at 1024.
void post_semaphore(int i);

// ---- The thread protocol, written once ----------------------------------
// Every thread body and every controller talks through these. The command
// and status bytes hand buffers over: a controller that sees a thread
// parked or paused (acquire) may rebuild what the thread used before it
// said so (release), and the thread told to run again sees the rebuilt
// buffers. kill_flag is a switch, relaxed.
inline uint8_t thread_command_of(int n) { return thread_command[n].load(std::memory_order_acquire); }
inline uint8_t thread_status_of(int n) { return thread_status[n].load(std::memory_order_acquire); }
inline void set_thread_command(int n, uint8_t c) { thread_command[n].store(c, std::memory_order_release); }
inline void set_thread_status(int n, uint8_t s) { thread_status[n].store(s, std::memory_order_release); }
inline bool kill_requested() { return kill_flag.load(std::memory_order_relaxed) != 0; }
// Thread n is told to run (command 2) and no stop of everything has begun.
inline bool thread_may_run(int n) { return thread_command_of(n) == THRCMD_RUN && !kill_requested(); }
// Thread n is inside its loop: running, paused or waiting for work
// (status 2, 4 or 7).
inline bool thread_in_loop(int n)
{
  uint8_t s = thread_status_of(n);
  return s == THRSTAT_RUNNING || s == THRSTAT_PAUSED || s == THRSTAT_SEM_WAIT;
}

// Waits at most worker_wait_ms on semaphore sem with status 7, then status
// 2 again. A slot that is not open returns at once; the thread then sleeps
// closed_sleep_us so as not to spin. True when a post was taken.
bool wait_wake_semaphore(int n, int sem, int closed_sleep_us = 10000);
// Command 4: status 4 and 3 ms sleeps while the command stays 4 (and
// kill_flag is clear), then status 2.
void hold_while_paused(int n);
// The head of a worker's loop: holds through every pause with the thread's
// own pause routine; true for one more pass, false on kill_flag or on any
// command other than 2 and 4.
bool next_pass(int n, void (*pause)(int n));
// The end of a body: status 12, then 1 ms sleeps until the controller
// sets command 0.
void end_thread(int n);
// A controller's wait: polls every step_us until thread n reports status
// s (true). False once n has returned (it can never report s then) or when
// go_on() says the waiter must give up.
bool wait_for_thread_status(int n, uint8_t s, int step_us, bool (*go_on)());

// Test seam: while set, every launch fails as if the thread could not be
// created.
extern std::atomic<int> thread_launch_fail_test;

// The protocol of a thread that has no work yet: status 2, idle while
// its command is 2 or 4 (status 4 while paused), then status 12 and wait
// for command 0. It leaves on any other command or on kill_flag.
void idle_thread_protocol(int n);
