// Screen objects, the mouse and its thread, the press dispatch to the
// thread that owns a window, numeric entry boxes and F1 help at the
// pointer.
#include "frame/mouse.h"

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "frame/errors.h"
#include "frame/graph_window.h"
#include "frame/key_codes.h"
#include "frame/mode_params.h"
#include "frame/screen.h"
#include "frame/services.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "platform/os_thread.h"
#include "platform/window.h"

screen_object screen_objects[max_screen_objects];
std::atomic<int> screen_object_count{0};
window_mouse_routines window_mouse_table[screen_type_count];

std::atomic<int> new_mouse_x{0}, new_mouse_y{0};
std::atomic<uint8_t> left_button{0}, right_button{0};
std::atomic<int> middle_button{0};
std::atomic<int> mouse_x{0}, mouse_y{0};
std::atomic<uint8_t> left_button_seen{0}, right_button_seen{0};
// Set by the window thread at a press, taken by the mouse thread: a click
// whose release comes before the mouse thread looks is still a press.
static std::atomic<uint8_t> left_press_latched{0}, right_press_latched{0};
std::atomic<int> left_button_state{0}, right_button_state{0};
std::atomic<int> mouse_window_type{-1};
std::atomic<int> current_mouse_area{0};
void (*mouse_callback)() = nullptr;
std::atomic<int> help_at_mouse_active{0};
std::atomic<uint8_t> mouse_thread_state{0};
std::atomic<uint8_t> frame_phase{0};
std::atomic<double> wdsp_mouse_poll_time{0.0}, ndsp_mouse_poll_time{0.0};

std::atomic<int> run_state{0};
void (*step_signal_frequency_hook)(int direction) = nullptr;
void (*screen_request_hook)(int item) = nullptr;

numeric_entry_record numeric_entry_box;

static os_thread mouse_thread_handle;

// ---- screen objects -------------------------------------------------------

void clear_screen_objects() { screen_object_count.store(0, std::memory_order_release); }

void set_screen_object(int slot, int type, int x1, int x2, int y1, int y2)
{
  if (slot < 0 || slot >= max_screen_objects) return;
  screen_object& o = screen_objects[slot];
  o.type.store(type, std::memory_order_relaxed);
  o.x1.store(x1, std::memory_order_relaxed);
  o.x2.store(x2, std::memory_order_relaxed);
  o.y1.store(y1, std::memory_order_relaxed);
  o.y2.store(y2, std::memory_order_relaxed);
}

int register_screen_object(int type, int x1, int x2, int y1, int y2)
{
  int n = screen_object_count.load(std::memory_order_relaxed);
  if (n + 1 >= max_screen_objects) {
    tvkerr(89);
    return -1;
  }
  set_screen_object(n, type, x1, x2, y1, y2);
  // The slot is complete before the mouse thread can see it.
  screen_object_count.store(n + 1, std::memory_order_release);
  return n;
}

static int object_count()
{
  int n = screen_object_count.load(std::memory_order_acquire);
  return n < 0 ? 0 : (n > max_screen_objects ? max_screen_objects : n);
}

static bool object_contains(const screen_object& o, int x, int y)
{
  return x >= o.x1.load(std::memory_order_relaxed) && x <= o.x2.load(std::memory_order_relaxed) &&
         y >= o.y1.load(std::memory_order_relaxed) && y <= o.y2.load(std::memory_order_relaxed);
}

static const window_mouse_routines* routines_of(int type)
{
  if (type < 0 || type >= screen_type_count) return nullptr;
  return &window_mouse_table[type];
}

// ---- window-thread side -----------------------------------------------------

static int clamp_to(int v, int top)
{
  if (v > top) v = top;
  return v < 0 ? 0 : v;
}

// Only while a receive run is up: its set-up loaded the baseband graph's
// file, so a save cannot put an empty record over the user's settings.
static bool receive_run_up()
{
  if (!thread_in_loop(THREAD_SCRE)) return false;
  if (run_state.load(std::memory_order_relaxed) != 0) return false;
  return receive_mode(mode_index.load(std::memory_order_relaxed));
}

// The baseband graph's "Mouse wheel step" in its record, or null while
// the baseband graph has not put its record into the graph table.
static int32_t* wheel_step_field()
{
  const graph_table_entry& e = graph_table[graph_bg];
  if (!e.record || !e.int_keys) return nullptr;
  for (int i = 0; i < e.int_count; i++)
    if (e.int_keys[i] && std::strcmp(e.int_keys[i], "Mouse wheel step") == 0)
      return static_cast<int32_t*>(e.record) + i;
  return nullptr;
}

static void mouse_wheel(int d)
{
  if (d == 0 || !receive_run_up()) return;
  if (middle_button.load(std::memory_order_relaxed)) {
    int32_t* step = wheel_step_field();
    if (!step) return;
    // The command thread's + and - keys step it too.
    std::atomic_ref<int32_t> cell(*step);
    int v = cell.load(std::memory_order_relaxed);
    if (d < 0) {
      v = v + 1 > 30 ? 30 : v + 1;
    } else {
      v = v - 1 < -30 ? -30 : v - 1;
      if (genparm.enable_afc_spur_decode == 0 && v < 0) v = 0;
    }
    cell.store(v, std::memory_order_relaxed);
    // Item 28 redraws the baseband graph's wheel-step display.
    call_layer_hook(screen_request_hook, 28);
    save_graph_parameters(graph_bg);
  } else {
    call_layer_hook(step_signal_frequency_hook, d < 0 ? 1 : -1);
  }
}

void mouse_message(int message, uint32_t wparam, uint32_t lparam)
{
  switch (message) {
    case os_msg_mousemove: {
      // Signed picture coordinates; while a button is held they may lie
      // outside the window.
      int x = clamp_to(int16_t(lparam & 0xFFFF), screen_width - 1);
      int y = clamp_to(int16_t(lparam >> 16), screen_height - 1);
      int ox = new_mouse_x.load(std::memory_order_relaxed);
      int oy = new_mouse_y.load(std::memory_order_relaxed);
      new_mouse_x.store(x, std::memory_order_relaxed);
      new_mouse_y.store(y, std::memory_order_relaxed);
      // A move along an edge of the picture, towards that edge, is not
      // worth waking the mouse thread for.
      bool post;
      if (x != ox && y != oy)
        post = true;
      else if (x != ox)
        post = y != 0 && y != screen_height - 1;
      else if (y != oy)
        post = x != 0 && x != screen_width - 1;
      else
        post = false;
      if (post) post_semaphore(SEM_MOUSE);
      break;
    }
    case os_msg_lbuttondown:
    case os_msg_lbuttonup:
      if (message == os_msg_lbuttondown) left_press_latched.store(1, std::memory_order_relaxed);
      left_button.store(message == os_msg_lbuttondown, std::memory_order_relaxed);
      post_semaphore(SEM_MOUSE);
      break;
    case os_msg_rbuttondown:
    case os_msg_rbuttonup:
      if (message == os_msg_rbuttondown) right_press_latched.store(1, std::memory_order_relaxed);
      right_button.store(message == os_msg_rbuttondown, std::memory_order_relaxed);
      post_semaphore(SEM_MOUSE);
      break;
    case os_msg_mbuttondown:
    case os_msg_mbuttonup:
      middle_button.store(message == os_msg_mbuttondown, std::memory_order_relaxed);
      break;
    case os_msg_mousewheel: mouse_wheel(int16_t(wparam >> 16)); break;
    default: break;
  }
}

// ---- mouse thread -----------------------------------------------------------

int start_mouse_thread()
{
  // Set before the thread exists, so that a stop that comes before the
  // thread's first instruction is not lost.
  mouse_thread_state.store(2);
  if (!os_thread_create(&mouse_thread_handle, mouse_thread_entry, nullptr)) {
    mouse_thread_state.store(0);
    return -1;
  }
  return 0;
}

int mouse_thread_entry(void*)
{
  mouse_loop();
  return 100;
}

void mouse_loop()
{
  while (mouse_thread_state.load() == 2) {
    if (wait_semaphore_timed(SEM_MOUSE, worker_wait_ms) < 0) sleep_microseconds(10000);
    if (mouse_thread_state.load() != 2) break;
    if (thread_in_loop(THREAD_SCRE)) {
      update_mouse_position();
      find_mouse_window();
    }
  }
  mouse_thread_state.store(12);
}

void stop_mouse_thread()
{
  uint8_t s = mouse_thread_state.load();
  if (s == 0) return;
  if (s != 12) {
    mouse_thread_state.store(255);
    while (mouse_thread_state.load() != 12) {
      post_semaphore(SEM_MOUSE);
      sleep_microseconds(1000);
    }
  }
  if (os_thread_is_joinable(&mouse_thread_handle)) os_thread_join(&mouse_thread_handle);
}

void latch_mouse_position()
{
  mouse_x.store(new_mouse_x.load(std::memory_order_relaxed), std::memory_order_relaxed);
  mouse_y.store(new_mouse_y.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

void update_mouse_position() { latch_mouse_position(); }

void find_mouse_window()
{
  if (kill_flag.load(std::memory_order_relaxed)) return;
  if (help_at_mouse_active.load(std::memory_order_relaxed) == 1) return;
  if (mouse_window_type.load(std::memory_order_acquire) != -1) return;
  // No press is pending, so a button that is up holds no press: its seen
  // flag would otherwise stay set when a press was dropped or a run ended
  // with the button held, and that button would be dead from then on.
  if (!left_button.load(std::memory_order_relaxed)) left_button_seen.store(0, std::memory_order_relaxed);
  if (!right_button.load(std::memory_order_relaxed)) right_button_seen.store(0, std::memory_order_relaxed);
  // A press counts while the button is held or when it came and went
  // since the last look (a quick click).
  const bool right_pressed = right_press_latched.exchange(0, std::memory_order_relaxed) != 0 ||
                             right_button.load(std::memory_order_relaxed) == 1;
  const bool left_pressed = left_press_latched.exchange(0, std::memory_order_relaxed) != 0 ||
                            left_button.load(std::memory_order_relaxed) == 1;
  int offset;
  if (right_pressed && right_button_seen.load(std::memory_order_relaxed) == 0)
    offset = right_press_offset;
  else if (left_pressed && left_button_seen.load(std::memory_order_relaxed) == 0)
    offset = 0;
  else
    return;
  int x = mouse_x.load(std::memory_order_relaxed);
  int y = mouse_y.load(std::memory_order_relaxed);
  int result = -1;
  int n = object_count();
  for (int i = 0; i < n; i++) {
    const screen_object& o = screen_objects[i];
    int type = o.type.load(std::memory_order_relaxed);
    const window_mouse_routines* r = routines_of(type);
    if (r && r->open && r->open->load(std::memory_order_relaxed) == 0) continue;
    if (object_contains(o, x, y)) result = type + offset;
  }
  mouse_window_type.store(result, std::memory_order_release);
}

// ---- owning threads -----------------------------------------------------------

static void step_button(std::atomic<uint8_t>& button, std::atomic<uint8_t>& seen, std::atomic<int>& state)
{
  // The press and its release at separate polls: a click that was over
  // before the first poll is served as a press, then released.
  if (seen.load(std::memory_order_relaxed) == 0 && state.load(std::memory_order_relaxed) == 0) {
    state.store(1, std::memory_order_relaxed);
    seen.store(1, std::memory_order_relaxed);
  } else if (seen.load(std::memory_order_relaxed) == 1 && button.load(std::memory_order_relaxed) == 0 &&
             state.load(std::memory_order_relaxed) == 1) {
    state.store(2, std::memory_order_relaxed);
    seen.store(0, std::memory_order_relaxed);
  }
}

void update_mouse_buttons()
{
  int t = mouse_window_type.load(std::memory_order_acquire);
  if (t < 0) return;
  if (t < right_press_offset)
    step_button(left_button, left_button_seen, left_button_state);
  else
    step_button(right_button, right_button_seen, right_button_state);
}

void default_mouse_callback()
{
  // A right press outside a window's areas ends with the right button's
  // release; waiting for the left one would freeze the mouse.
  if (mouse_window_type.load(std::memory_order_relaxed) >= right_press_offset) {
    if (right_button_state.load(std::memory_order_relaxed) == 2) {
      right_button_state.store(0, std::memory_order_relaxed);
      current_mouse_area.store(0, std::memory_order_relaxed);
    }
  } else if (left_button_state.load(std::memory_order_relaxed) == 2) {
    left_button_state.store(0, std::memory_order_relaxed);
    current_mouse_area.store(0, std::memory_order_relaxed);
  }
}

void clear_mouse_area() { current_mouse_area.store(0, std::memory_order_relaxed); }

void reset_mouse()
{
  mouse_window_type.store(-1, std::memory_order_release);
  mouse_hook_a();
  left_button_state.store(0, std::memory_order_relaxed);
  right_button_state.store(0, std::memory_order_relaxed);
  // A button held when the last run ended must not stay dead.
  left_button_seen.store(0, std::memory_order_relaxed);
  right_button_seen.store(0, std::memory_order_relaxed);
  left_press_latched.store(0, std::memory_order_relaxed);
  right_press_latched.store(0, std::memory_order_relaxed);
  current_mouse_area.store(0, std::memory_order_relaxed);
  help_at_mouse_active.store(0, std::memory_order_relaxed);
}

int poll_mouse_press(int thread_no)
{
  int first, last, no_area_error;
  std::atomic<double>* poll_time;
  if (thread_no == THREAD_WDSP) {
    first = 1, last = 5, no_area_error = 28877, poll_time = &wdsp_mouse_poll_time;
  } else if (thread_no == THREAD_NDSP || thread_no == THREAD_TXTE) {
    first = 11, last = 16, poll_time = &ndsp_mouse_poll_time;
    no_area_error = thread_no == THREAD_NDSP ? 8877 : 18877;
  } else {
    return 0;
  }
  double now = hires_seconds();
  if (now - poll_time->load(std::memory_order_relaxed) < 0.05) return 0;
  poll_time->store(now, std::memory_order_relaxed);

  int t = mouse_window_type.load(std::memory_order_acquire);
  if (t < 0) return 0;
  bool right = t >= right_press_offset;
  int type = right ? t - right_press_offset : t;
  if (type < first || type > last) return 0;

  update_mouse_buttons();
  if (right && thread_no != THREAD_WDSP) {
    // These windows take no right presses.
    right_button_state.store(0, std::memory_order_relaxed);
    mouse_window_type.store(-1, std::memory_order_release);
    return 0;
  }
  const window_mouse_routines& r = window_mouse_table[type];
  if (current_mouse_area.load(std::memory_order_relaxed) == 0) {
    if (right && type == screen_type_wide_graph) {
      // The wide graph serves its right button itself at every poll and
      // ends the press at the release.
      if (right_button_state.load(std::memory_order_relaxed) == 0) {
        mouse_window_type.store(-1, std::memory_order_release);
      } else if (r.right_press) {
        r.right_press();
      } else if (right_button_state.load(std::memory_order_relaxed) == 2) {
        right_button_state.store(0, std::memory_order_relaxed);
        mouse_window_type.store(-1, std::memory_order_release);
      }
      return 0;
    }
    if (r.press) {
      r.press();
    } else {
      mouse_callback = default_mouse_callback;
      current_mouse_area.store(1, std::memory_order_relaxed);
    }
    if (current_mouse_area.load(std::memory_order_relaxed) == 0) {
      tvkerr(no_area_error);
      return -1;
    }
  }
  int box = numeric_entry_box.state.load(std::memory_order_acquire);
  if (box == numeric_entry_closed) {
    if (mouse_callback) mouse_callback();
  } else if (box >= numeric_entry_done) {
    if (numeric_entry_box.on_done) numeric_entry_box.on_done();
    numeric_entry_box.on_done = nullptr;
    current_mouse_area.store(0, std::memory_order_relaxed);
    numeric_entry_box.state.store(numeric_entry_closed, std::memory_order_release);
    left_button_state.store(0, std::memory_order_relaxed);
    mouse_window_type.store(-1, std::memory_order_release);
    return 0;
  }
  if (current_mouse_area.load(std::memory_order_relaxed) == 0)
    mouse_window_type.store(-1, std::memory_order_release);
  return 0;
}

// ---- numeric entry box --------------------------------------------------------

static int entry_limit()
{
  int l = numeric_entry_box.limit;
  return l < 1 ? 1 : (l > numeric_entry_max_limit ? numeric_entry_max_limit : l);
}

static void draw_entry_text() { draw_text(numeric_entry_box.x, numeric_entry_box.y, numeric_entry_box.text); }

void open_numeric_entry_in(const button_rect* r, int kind, int chars, void (*done)())
{
  numeric_entry_box.state.store(kind, std::memory_order_relaxed);
  numeric_entry_box.limit = chars;
  numeric_entry_box.x = r->x1 + text_grid.advance / 2 - 1;
  numeric_entry_box.y = r->y1 + 2;
  numeric_entry_box.on_done = done;
  open_numeric_entry();
}

void open_numeric_entry()
{
  numeric_entry_record& b = numeric_entry_box;
  // The keys of Cmds see the box open only once its text is set.
  int st = b.state.exchange(numeric_entry_closed, std::memory_order_acq_rel);
  int limit = entry_limit();
  b.limit = limit;
  pause_screen_thread();
  set_text_color(15);
  b.text[0] = '_';
  for (int i = 1; i < limit; i++) b.text[i] = ' ';
  b.text[limit] = 0;
  draw_entry_text();
  b.cursor = 0;
  set_text_color(7);
  resume_thread(THREAD_SCRE);
  b.state.store(st, std::memory_order_release);
}

void open_numeric_entry_as(int state, int limit, int x, int y, void (*on_done)())
{
  numeric_entry_box.state.store(state, std::memory_order_relaxed);
  numeric_entry_box.limit = limit;
  numeric_entry_box.x = x;
  numeric_entry_box.y = y;
  numeric_entry_box.on_done = on_done;
  open_numeric_entry();
}

// The text before the cursor holds c.
static bool entry_holds(int cursor, char c)
{
  for (int i = 0; i < cursor; i++)
    if (numeric_entry_box.text[i] == c) return true;
  return false;
}

// Enter: the number typed, read as "%d" or "%f" would, into the result;
// false while the text holds no number (empty, "-", "E" ...).
static bool read_entry_number(int st)
{
  numeric_entry_record& b = numeric_entry_box;
  char* end = nullptr;
  errno = 0;
  if (st == numeric_entry_integer) {
    long v = std::strtol(b.text, &end, 10);
    if (end == b.text || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    b.integer_result = int(v);
  } else if (st == numeric_entry_float) {
    double v = std::strtod(b.text, &end);
    if (end == b.text || !std::isfinite(v) || std::fabs(v) > FLT_MAX) return false;
    b.float_result = float(v);
  }
  return true;
}

static bool entry_accepts(int st, int key, int cursor)
{
  if (key >= '0' && key <= '9') return true;
  if (st == numeric_entry_text) return (key >= 32 && key <= 126) || (key >= 128 && key <= 255);
  if (key == '-' && cursor == 0) return true;
  if (st == numeric_entry_float) {
    if (key == '.' && !entry_holds(cursor, '.')) return true;
    if (key == 'E' && !entry_holds(cursor, 'E')) return true;
    if (key == '-' && cursor > 0 && numeric_entry_box.text[cursor - 1] == 'E') return true;
  }
  return false;
}

void numeric_entry_key()
{
  numeric_entry_record& b = numeric_entry_box;
  int st = b.state.load(std::memory_order_acquire);
  // A finished box waits for its owner; keys typed meanwhile are not its.
  if (st != numeric_entry_integer && st != numeric_entry_text && st != numeric_entry_float) return;
  int key = tvk_inkey;
  if (key == key_enter || key == '\r') {
    if (!read_entry_number(st)) return;
    tvk_inkey = 0;
    b.state.store(st + numeric_entry_done, std::memory_order_release);
    return;
  }
  int limit = entry_limit();
  int c = b.cursor;
  c = c < 0 ? 0 : (c > limit - 1 ? limit - 1 : c);
  if (key == key_backspace || key == key_rubout || key == key_left) {
    if (c > 0) {
      pause_screen_thread();
      set_text_color(15);
      c--;
      b.text[c] = '_';
      b.text[c + 1] = ' ';
      b.text[c + 2] = 0;
      b.cursor = c;
      draw_entry_text();
      set_text_color(7);
      resume_thread(THREAD_SCRE);
    }
    return;
  }
  if (!entry_accepts(st, key, c)) return;
  pause_screen_thread();
  set_text_color(15);
  b.text[c] = char(key);
  c++;
  // A key typed into a full box is overwritten by the cursor.
  if (c > limit - 1) c = limit - 1;
  b.text[c] = '_';
  b.text[c + 1] = 0;
  b.cursor = c;
  draw_entry_text();
  set_text_color(7);
  resume_thread(THREAD_SCRE);
}

// ---- F1 help ---------------------------------------------------------------------

static bool press_pending() { return mouse_window_type.load(std::memory_order_acquire) != -1; }

static void hold_mouse_polls()
{
  double now = hires_seconds();
  wdsp_mouse_poll_time.store(now, std::memory_order_relaxed);
  ndsp_mouse_poll_time.store(now, std::memory_order_relaxed);
}

static void end_help()
{
  restore_whole_screen();
  screen_flush();
  resume_thread(THREAD_SCRE);
  help_at_mouse_active.store(0, std::memory_order_relaxed);
}

static void outline_object(const screen_object& o)
{
  int type = o.type.load(std::memory_order_relaxed);
  draw_window_frame(o.x1.load(std::memory_order_relaxed), o.y1.load(std::memory_order_relaxed),
                    o.x2.load(std::memory_order_relaxed), o.y2.load(std::memory_order_relaxed));
  const window_mouse_routines* r = routines_of(type);
  if (!r) return;
  if (r->buttons) {
    for (int i = 0; i < r->outline_buttons && !kill_flag.load(std::memory_order_relaxed); i++) {
      const button_rect& b = r->buttons[i];
      // The high-resolution graph leaves the rectangles of absent buttons
      // at the left edge.
      if (type == screen_type_hires_graph && b.x1 <= 0) continue;
      draw_window_frame(b.x1, b.y1, b.x2, b.y2);
    }
  }
  if (r->outline_areas && !kill_flag.load(std::memory_order_relaxed)) r->outline_areas();
}

void show_help_at_mouse()
{
  hold_mouse_polls();
  if (press_pending()) return;
  yield_cpu();
  if (press_pending()) return;
  hold_mouse_polls();
  yield_cpu();
  if (press_pending()) return;

  help_at_mouse_active.store(1, std::memory_order_relaxed);
  save_whole_screen();
  if (kill_flag.load(std::memory_order_relaxed)) return;
  int x = mouse_x.load(std::memory_order_relaxed);
  int y = mouse_y.load(std::memory_order_relaxed);
  int n = object_count();
  for (int i = 0; i < n; i++) {
    const screen_object& o = screen_objects[i];
    if (!object_contains(o, x, y)) continue;
    const window_mouse_routines* r = routines_of(o.type.load(std::memory_order_relaxed));
    if (r && r->help) r->help();
    if (kill_flag.load(std::memory_order_relaxed)) return;
  }
  if (tvk_inkey == 0) {
    end_help();
    return;
  }
  // The pointer is over no window: outline every window and its areas,
  // the highlighted side walking round, until a key comes.
  frame_phase.store(0, std::memory_order_relaxed);
  for (;;) {
    n = object_count();
    for (int i = 0; i < n; i++) {
      outline_object(screen_objects[i]);
      if (kill_flag.load(std::memory_order_relaxed)) return;
    }
    frame_phase.store(uint8_t((frame_phase.load(std::memory_order_relaxed) + 1) % 4),
                      std::memory_order_relaxed);
    screen_flush();
    sleep_microseconds(400000);
    poll_keyboard();
    if (tvk_inkey != 0) process_key();
    if (kill_flag.load(std::memory_order_relaxed)) {
      resume_thread(THREAD_SCRE);
      help_at_mouse_active.store(0, std::memory_order_relaxed);
      return;
    }
    if (tvk_inkey != 0) {
      end_help();
      return;
    }
  }
}
