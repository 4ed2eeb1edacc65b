// The text-screen kit: the key readers, text at character cells, the
// graph windows' small buttons and level bars, and the entry fields.
#pragma once

#include <atomic>
#include <cstdint>

#include "frame/fonts/fonts.h"
#include "frame/mouse.h"  // button_rect
#include "frame/screen.h"

// The key code being handled, 0 when none.
extern std::atomic<int> tvk_inkey;
// Frame colour of draw_labelled_button; set back to 7 after use.
extern std::atomic<uint8_t> button_color;

// Whether the receive chain's memory block exists (a receive run is on);
// installed at start-up (install_layer_hooks).
extern int (*receive_run_memory_present)();

// Key readers. poll_keyboard and flush_keyboard return at once, leaving
// tvk_inkey as it is, when kill_flag is set.
void poll_keyboard();   // next key or 0; never waits
void flush_keyboard();  // discards every typed-ahead key
// Waits for a key into tvk_inkey; returns without one once kill_flag is
// set. The wait on semaphore 6 is timed, so a lost wake costs a moment.
void wait_keyboard();
void await_keyboard();            // screen_flush, then wait_keyboard
void await_upper_keyboard();      // ... then key_to_upper
void await_processed_keyboard();  // ... then process_key
void flush_and_await_keyboard();  // waits for a key typed after the call
// 13 becomes 10, letters upper case; "G" makes the GIF screen dump
// (outside a run tvk_inkey stays "G"; during a run it becomes 0, unless a
// text entry box is open, which gets the "G").
void process_key();

// The text at a cell; nothing for a negative column or row or a row past
// the last text row; cut at the last text column.
void show_text_at_cell(int column, int row, const char* text);
// The same in colour c, leaving the shared text colour alone (for any
// thread).
void show_text_at_cell_in_colour(int column, int row, const char* text, int c);

// A text store that one thread writes while others read it: the bytes
// go as relaxed atomics, so a reader gets each byte old or new, never a
// torn one. Both copy size bytes at most and end the copy with a 0.
void publish_text(char* store, const char* text, int size);
void read_published_text(char* to, const char* store, int size);

// A one-character button centred on (x, y), stored as buttons[i] and
// framed in colour 7.
void make_graph_button(int x, int y, button_rect* buttons, int i, int character);
// The rectangle framed in button_color with the text inside; nothing when
// it lies off the screen.
void draw_labelled_button(const button_rect* rect, const char* text);
// Moves the top of a vertical level bar drawn in columns x1..x2 above
// row bottom. Nothing when the tops are equal; a negative old_top means the
// bar's bottom. old_top > new_top (the bar grows): rows new_top..old_top
// become colour; old_top < new_top: rows old_top..new_top become 0. Pixels
// of colour 7 (scale and frame) stay. scratch holds (x2 - x1 + 1) x rows
// bytes.
void update_bar(int x1, int x2, int bottom, int new_top, int old_top, int colour, uint8_t* scratch);

// Entry fields at a text cell; they read keys themselves. A length outside
// 1..15 is fatal error 8. Once kill_flag is set they return their minimum
// (the file name field 0).
float enter_float(int column, int row, int length, float minimum, float maximum);
int enter_integer(int column, int row, int length, int minimum, int maximum);
// The characters entered into buffer (at least 80 bytes), terminated.
int enter_file_name(int column, int row, char* buffer);

// No debug log is kept: always fatal error 1074, then 100 ms of sleep.
void log_line(const char* text);
// "%s%3d" with the text and a running count 0..999 at cell (25, 0).
void show_debug_count(const char* text);
