// Screen objects, the mouse (window-thread side, mouse thread, press
// dispatch to the thread that owns a window), numeric entry boxes inside
// graph windows and F1 help for the spot under the pointer.
#pragma once

#include <atomic>
#include <cstdint>

// A button or mouse area of a window; all -1 when not in use.
struct button_rect {
  int x1, x2, y1, y2;
};

// One window on screen; the rectangle includes its edges. Rewritten by the
// window's make routine while the mouse thread may read it.
struct screen_object {
  std::atomic<int> type, x1, x2, y1, y2;
};

// screen_object_type
constexpr int screen_type_wide_graph = 1;
constexpr int screen_type_hires_graph = 2;
constexpr int screen_type_tx_window = 3;
constexpr int screen_type_freq_window = 4;
constexpr int screen_type_radar_graph = 5;
constexpr int screen_type_afc_graph = 11;
constexpr int screen_type_baseband_graph = 12;
constexpr int screen_type_pol_graph = 13;
constexpr int screen_type_coherent_graph = 14;
constexpr int screen_type_moon_window = 15;
constexpr int screen_type_meter_graph = 16;
constexpr int screen_type_count = 17;    // table size, types 0..16
constexpr int right_press_offset = 128;  // added to the type for the right button

// 49 windows register; the 50th is internal error 89.
constexpr int max_screen_objects = 50;
extern screen_object screen_objects[max_screen_objects];
extern std::atomic<int> screen_object_count;

// Reset when a run's windows are built.
void clear_screen_objects();
// A window's init routine registers its object: the slot at the current
// count is filled, then the count increased. Returns the slot, or -1
// after tvkerr(89) when 49 are registered already.
int register_screen_object(int type, int x1, int x2, int y1, int y2);
// The make routine rewrites its slot at each layout.
void set_screen_object(int slot, int type, int x1, int x2, int y1, int y2);

// What each window type gives the mouse: filled in by the window's own
// code. A missing press routine makes a press act as on empty space (the
// default callback); a missing help routine shows nothing.
struct window_mouse_routines {
  void (*press)();             // new press; sets current_mouse_area and mouse_callback
  void (*right_press)();       // wide graph only: each poll while the right button holds it
  void (*help)();              // F1 over the window: shows its help page
  const button_rect* buttons;  // outlined by F1 over empty space ...
  int outline_buttons;         // ... the first this many of them
  void (*outline_areas)();     // further areas, drawn with draw_window_frame
  // Null: the window counts for the mouse whenever it is registered.
  // Else only while *open is not 0 (the S-meter graph's open flag).
  const std::atomic<int>* open;
};
extern window_mouse_routines window_mouse_table[screen_type_count];

// ---- mouse_state -------------------------------------------------------
// Raw fields, written by the window thread.
extern std::atomic<int> new_mouse_x, new_mouse_y;       // clamped to the picture
extern std::atomic<uint8_t> left_button, right_button;  // 1 while held
extern std::atomic<int> middle_button;
// Latched position the windows work with.
extern std::atomic<int> mouse_x, mouse_y;
// 1 once the press was taken by update_mouse_buttons, 0 after its release.
extern std::atomic<uint8_t> left_button_seen, right_button_seen;
// 0 idle, 1 pressed, 2 released.
extern std::atomic<int> left_button_state, right_button_state;
// -1 when no press waits; else the type under the pointer at the press,
// + 128 for the right button.
extern std::atomic<int> mouse_window_type;
// 0 when no window action runs; else set by the press routine.
extern std::atomic<int> current_mouse_area;
// Installed by the press routine; called by the owning thread at each
// poll while current_mouse_area is not 0.
extern void (*mouse_callback)();
extern std::atomic<int> help_at_mouse_active;
// 0 not started, 2 running, 255 stop requested, 12 ended.
extern std::atomic<uint8_t> mouse_thread_state;
extern std::atomic<uint8_t> frame_phase;
// Last mouse polls of Wdsp and of Ndsp (or TxTe), hires_seconds.
extern std::atomic<double> wdsp_mouse_poll_time, ndsp_mouse_poll_time;

// The run-control state: 0 receive modes and radar, 1 TX TEST, 2 its time
// display, 3 sound-card test, 4 I/Q calibration, 5 pulse input, 6 filter
// calibration, 7 hardware tune. Kept here until run control has it.
extern std::atomic<int> run_state;

// Services of the graph windows and the screen thread that the wheel
// uses, routines of a higher layer: the conductor sets them at start-up to
// step_signal_frequency (graphs/graph_setup.h) and to a request of a
// redraw item of screen_request (graphs/screen_requests.h). One still
// unset when the wheel needs it is fatal error 9871203.
extern void (*step_signal_frequency_hook)(int direction);
extern void (*screen_request_hook)(int item);  // adds one to screen_request[item]

// ---- window-thread side -------------------------------------------------
// One mouse message of the window procedure (move, the three buttons'
// down and up, wheel) with its fields: lparam holds the signed x (low 16
// bits) and y (high 16 bits) in picture pixels, wparam's signed high 16
// bits the wheel turn (> 0 away from the user). Messages that are not
// mouse messages are ignored. The caller goes on with its default
// handling.
void mouse_message(int message, uint32_t wparam, uint32_t lparam);

// ---- mouse thread -------------------------------------------------------
// Sets mouse_thread_state to 2 and creates the thread; 0 on success, -1
// (state back to 0) when it could not be created: the caller reports
// tvkerr(1201). Semaphore 8 must exist.
int start_mouse_thread();
int mouse_thread_entry(void* arg);  // runs mouse_loop, returns 100
void mouse_loop();
// Asks the thread to end and waits for it; joins it only when it was
// created. Nothing when it was never started.
void stop_mouse_thread();

void update_mouse_position();
void latch_mouse_position();
// At a new left or right press, records the type under the pointer.
void find_mouse_window();

// ---- owning threads and windows ------------------------------------------
void update_mouse_buttons();
void default_mouse_callback();
void clear_mouse_area();
// Before a run.
void reset_mouse();
// The owning thread's mouse poll (Wdsp 9, Ndsp 10, TxTe 12); acts at most
// every 0.05 s. Returns 0, or -1 after an internal error (a press routine
// that set no area: 28877 Wdsp, 8877 Ndsp, 18877 TxTe).
int poll_mouse_press(int thread_no);

// ---- numeric entry box ---------------------------------------------------
constexpr int numeric_entry_closed = 0;
constexpr int numeric_entry_integer = 3;
constexpr int numeric_entry_text = 4;
constexpr int numeric_entry_float = 5;
constexpr int numeric_entry_done = 128;  // added when the entry is finished
constexpr int numeric_entry_max_limit = 80;

struct numeric_entry_record {
  // Stored with release after the text and results; read with acquire.
  std::atomic<int> state;
  // The characters typed, the cursor "_" and a terminator.
  char text[numeric_entry_max_limit + 1];
  int limit;  // at most limit - 1 characters are stored (1..80)
  int cursor;
  int x, y;  // pixel position of the text
  void (*on_done)();
  int integer_result;
  float float_result;
};
extern numeric_entry_record numeric_entry_box;

// Opens the box after the window set its state, limit, x, y and on_done.
void open_numeric_entry();
// Sets those five, then opens the box.
void open_numeric_entry_as(int state, int limit, int x, int y, void (*on_done)());
// Sets the box for a window's entry area r (kind, at most chars - 1
// characters, the text half a character in from its left edge) and opens it.
void open_numeric_entry_in(const button_rect* r, int kind, int chars, void (*done)());
// The key in tvk_inkey for the open box (Cmds thread).
void numeric_entry_key();

// ---- F1 help --------------------------------------------------------------
// The outlines of the F1 display use draw_window_frame (frame/graph_window.h).
void show_help_at_mouse();
