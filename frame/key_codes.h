// Key codes: the values in the key ring and in tvk_inkey. A character key
// gives its character code (Enter as line feed 10); the navigation keys
// and the function keys give the codes below, made by the window
// procedure's key translation.
#pragma once

constexpr int key_backspace = 8;
constexpr int key_enter = 10;
constexpr int key_rubout = 127;  // DEL as a character

// The grey navigation keys (the keypad's give digits).
constexpr int key_up = 256;
constexpr int key_down = 257;
constexpr int key_right = 258;
constexpr int key_left = 259;
constexpr int key_home = 260;
constexpr int key_insert = 261;
constexpr int key_delete = 262;
constexpr int key_end = 263;
constexpr int key_page_up = 264;
constexpr int key_page_down = 265;

// F1..F9 are key_f1 + 0..8; F10 gives nothing.
constexpr int key_f1 = 267;
constexpr int key_f2 = 268;
constexpr int key_f3 = 269;
constexpr int key_f4 = 270;
constexpr int key_f5 = 271;
constexpr int key_f6 = 272;
constexpr int key_f7 = 273;
constexpr int key_f8 = 274;
constexpr int key_f9 = 275;
constexpr int key_f11 = 278;
constexpr int key_f12 = 279;

// Shift+F1, Shift+F2, then Shift+F3..F8 as key_shift_f3 + 0..5 (282 is
// never made); Shift+F9..F12 give nothing.
constexpr int key_shift_f1 = 280;
constexpr int key_shift_f2 = 281;
constexpr int key_shift_f3 = 283;
constexpr int key_shift_f8 = 288;
