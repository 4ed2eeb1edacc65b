// The moon window: a small graph window (screen-object type 15, record
// "eg") with the Moon's azimuth and elevation for the own station and a
// DX station, the DX station's locator, azimuth and distance, a locator
// field and a callsign field to choose the DX station by, and the
// matching transmit polarisation. In small form it is one button.
#pragma once

#include <atomic>
#include <cstdint>

#include "frame/graph_window.h"
#include "frame/mouse.h"
#include "graphs/screen_requests.h"

struct moon_window_record {
  int32_t ytop;
  int32_t ybottom;
  int32_t xleft;
  int32_t xright;
  int32_t minim;  // 0 full form, 1 small form
};
extern moon_window_record eg;

// eg_shown (1 once the window is laid out) and moon_window_full (1 while
// it is laid out in full form) are cleared by the receive set-up:
// graphs/screen_requests.h.
// 1 while the window is dragged.
extern std::atomic<int> moon_window_moving;
// hires_seconds of the last periodic moon redraw request; the narrowband
// thread's alone (the window's routines run in that thread too).
extern double moon_update_time;

// Mouse areas 1..7, all -1 when unset.
enum moon_area : int {
  moon_area_top = 1,
  moon_area_bottom,
  moon_area_left,
  moon_area_right,
  moon_area_mode,
  moon_area_locator,
  moon_area_callsign,
};
constexpr int moon_area_count = 7;
extern button_rect moon_window_areas[moon_area_count];

// The callsign field's text: 12 characters and a terminator.
extern char callsign_text[13];
// 0..6 matches of the last callsign search and their table indices.
extern std::atomic<int> callsign_match_count;
extern int callsign_matches[6];

// The main menu's receive start, outside newcomer mode and with own data.
void init_moon_window();
// Lays out and draws the window and saves eg; with erase the rectangle
// the window had at the last press is cleared first.
void make_moon_window(int erase);
void moon_window_press();
void moon_window_drag();
void moon_window_help();
// The F1 outline of the window's areas.
void moon_window_outline();

// Completion routines of the two entries (run in the thread that serves
// the window's mouse).
void set_dx_from_locator();
void match_callsign();

// Drawing steps; they draw in the caller's thread, which has paused the
// screen thread.
void list_callsign_matches();
void show_dx_fields();
void show_callsign_text();
void clear_callsign_field();

// The search of match_callsign for a pattern (at most 11 characters,
// wildcards '?' and '*'): normalises it and records at most 6 matching
// table indices. Returns the normalised length (below 3: no search made).
int find_callsign_matches(const char* pattern, int length);
