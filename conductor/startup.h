// Start-up, the program window and the close-down thread. The key ring,
// the exit path and the cells the start-up fills live in the base
// (frame/key_ring.h, frame/errors.h, frame/services.h, frame/run_cells.h).
#pragma once

#include <atomic>
#include <cstdint>

#include "frame/errors.h"
#include "frame/key_ring.h"
#include "frame/run_cells.h"
#include "frame/services.h"
#include "platform/sync.h"

extern std::atomic<int> shift_held;
extern std::atomic<int> exit_question_pending;

void init_globals();

// Key translation: the key code a key-down, key-up or character message
// gives, or -1 when the message stores no key. Updates *shift for the
// Shift key's down and up. `numlock` is unused by the messages themselves
// (the platform layer has already told grey keys from keypad keys).
int translate_key_message(int message, uint32_t wparam, uint32_t lparam, int* shift);

// The window procedure of the program window.
int window_procedure(int message, uint32_t wparam, uint32_t lparam);

int close_down_thread(void* arg);
int main_menu_thread_entry(void* arg);

// The program entry (called by main); returns only through program_exit.
[[noreturn]] void win_main(int argc, char** argv);
