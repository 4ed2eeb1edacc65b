// The program window: an SDL2 window whose events reach a window
// procedure as Win32-shaped messages, and the 8-bit picture shown in it.
#pragma once

#include <cstdint>

// Messages delivered to the window procedure.
enum : int {
  os_msg_create = 1,     // the window exists
  os_msg_destroy = 2,    // the close box was used
  os_msg_size = 3,       // lparam: client width (low 16) and height (high 16)
  os_msg_paint = 4,      // the window was exposed; the last frame is already shown again
  os_msg_keydown = 5,    // wparam: virtual key; lparam: flags below
  os_msg_keyup = 6,      // wparam: virtual key; lparam: flags below, key-up bit set
  os_msg_char = 7,       // wparam: Latin-1 character code 1..255
  os_msg_mousemove = 8,  // wparam: button state; lparam: x (low 16), y (high 16)
  os_msg_lbuttondown = 9,
  os_msg_lbuttonup = 10,
  os_msg_rbuttondown = 11,
  os_msg_rbuttonup = 12,
  os_msg_mbuttondown = 13,
  os_msg_mbuttonup = 14,
  os_msg_mousewheel = 15,  // wparam: button state (low 16), signed delta (high 16, 120 per notch)
  os_msg_quit = 16,        // ends the message loop; never delivered to the procedure
};

// Key-message flags in lparam.
constexpr uint32_t os_key_extended = 1u << 24;  // grey key (not the keypad)
constexpr uint32_t os_key_context = 1u << 29;   // Alt held
constexpr uint32_t os_key_released = 1u << 31;  // key-up

// Button state in the wparam of mouse messages.
constexpr uint32_t os_mk_lbutton = 0x01;
constexpr uint32_t os_mk_rbutton = 0x02;
constexpr uint32_t os_mk_shift = 0x04;
constexpr uint32_t os_mk_control = 0x08;
constexpr uint32_t os_mk_mbutton = 0x10;

// Virtual keys. Letters are their upper-case codes 'A'..'Z', digits
// '0'..'9'.
enum : uint32_t {
  os_vk_back = 0x08,
  os_vk_tab = 0x09,
  os_vk_return = 0x0d,
  os_vk_escape = 0x1b,
  os_vk_space = 0x20,
  os_vk_shift = 0x100,
  os_vk_control,
  os_vk_menu,   // Alt
  os_vk_prior,  // Page Up
  os_vk_next,   // Page Down
  os_vk_end,
  os_vk_home,
  os_vk_left,
  os_vk_up,
  os_vk_right,
  os_vk_down,
  os_vk_insert,
  os_vk_delete,
  os_vk_clear,            // keypad 5 with NumLock off
  os_vk_numpad0 = 0x120,  // .. os_vk_numpad0 + 9
  os_vk_f1 = 0x130,       // .. os_vk_f1 + 11 (F12)
  os_vk_other = 0x1ff,    // any key without a code of its own
};
constexpr uint32_t os_vk_numpad(int digit) { return os_vk_numpad0 + uint32_t(digit); }
constexpr uint32_t os_vk_f(int n) { return os_vk_f1 + uint32_t(n - 1); }

using os_window_procedure = int (*)(int message, uint32_t wparam, uint32_t lparam);

// Size of the desktop in pixels; false when there is no display (the
// video system can't start) or its size can't be read.
bool os_desktop_size(int* width, int* height);

// Opens the window with the given title and a client area of the given
// size at the top left of the desktop; messages go to proc, starting with
// os_msg_create. Call on the thread that will run the message loop.
// False when the window can't be made.
bool os_window_create(const char* title, int client_width, int client_height, os_window_procedure proc);

// Runs the message loop until os_window_quit; returns the quit code.
int os_window_run_loop();
// One pass of the message loop: waits up to timeout_ms (negative: without
// limit) for an event, then delivers everything pending. False once the
// quit message has arrived.
bool os_window_pump(int timeout_ms);
// Asks the message loop to end with the code (the PostQuitMessage of the
// window thread). Safe from any thread.
void os_window_quit(int code);
// Wakes a waiting message loop from any thread.
void os_window_wake();
// Closes the window and the video system.
void os_window_destroy();

// Shows rows first_row .. first_row + row_count - 1 (window rows, 0 at
// the top) of an 8-bit picture width x height, through a 256-entry
// palette of 8-bit red, green, blue triplets (768 bytes). With bottom_up
// window row y is stored at memory row height - 1 - y. The rows are
// converted into the window's frame and the window thread is told to
// show them; returns without waiting. Safe from any thread. The frame
// is drawn at the client area's top left, on black. Other threads may
// go on writing the picture meanwhile, as relaxed atomics (aligned
// 8-byte words and single bytes): it is read so too, each byte old or new.
void os_window_present(const uint8_t* pixels, int width, int height, bool bottom_up, int first_row,
                       int row_count, const uint8_t* palette_rgb);

// For tests: the colour (0xRRGGBB) of pixel (x, y) of the last frame
// handed over, or -1 outside it.
int os_window_frame_pixel(int x, int y);
