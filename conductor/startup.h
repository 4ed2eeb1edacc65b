// Start-up, the program window, the key ring and the close-down thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/sync.h"

// Key ring: 64 key codes written only by the window thread, read by the
// key readers of the text kit. Empty when the indices are equal; at most
// 63 unread keys.
constexpr int key_ring_size = 64;
constexpr int key_ring_mask = key_ring_size - 1;
extern int32_t* key_ring;
extern std::atomic<int> key_ring_write;
extern std::atomic<int> key_ring_read;

// Stores one key code (13 as 10), advances the write index and posts
// semaphore 6 once. A key typed while 63 are unread is dropped.
void key_ring_put(int code);

extern std::atomic<int> shift_held;
extern std::atomic<int> exit_question_pending;
extern std::atomic<double> last_paint_time;
extern int cpu_count;

// Parallel-port library, bound at start-up when present.
extern int port_library_loaded;
extern short (*Inp32)(short port);
extern void (*Out32)(short port, short value);

// Woken by tvkerr and by the exit path; separate from the nine worker
// semaphores.
extern os_semaphore closedown_semaphore;

void init_globals();
// Sets the hooks through which the menus, keys and input path reach the
// recordings (conductor/recording_services.cpp).
void install_recording_services();

// Key translation: the key code a key-down, key-up or character message
// gives, or -1 when the message stores no key. Updates *shift for the
// Shift key's down and up. `numlock` is unused by the messages themselves
// (the platform layer has already told grey keys from keypad keys).
int translate_key_message(int message, uint32_t wparam, uint32_t lparam, int* shift);

// The window procedure of the program window.
int window_procedure(int message, uint32_t wparam, uint32_t lparam);

int close_down_thread(void* arg);
int main_menu_thread_entry(void* arg);

// Ends the process at once with the exit status of error_number's rule:
// flushes stdout and stderr, prints "INTERNAL ERROR %d" on stderr when the
// status is non-zero, and never runs exit handlers (other threads may
// still run).
[[noreturn]] void program_exit(int status);

// The program entry (called by main); returns only through program_exit.
[[noreturn]] void win_main(int argc, char** argv);
