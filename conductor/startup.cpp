// Start-up, the program window's procedure and the close-down thread.
#include "conductor/startup.h"

#include <unistd.h>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "conductor/main_menu.h"
#include "conductor/thread_table.h"
#include "frame/errors.h"
#include "frame/fonts/fonts.h"
#include "frame/gif_dump.h"
#include "frame/key_codes.h"
#include "frame/mode_params.h"
#include "frame/relaxed.h"
#include "frame/mouse.h"
#include "frame/params.h"
#include "frame/screen.h"
#include "frame/services.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "frame/userint.h"
#include "io/converter_units.h"
#include "io/portaudio_out.h"
#include "io/wave_audio.h"
#include "platform/console.h"
#include "platform/cpu_features.h"
#include "platform/dynlib.h"
#include "platform/os_thread.h"
#include "platform/window.h"

std::atomic<int> shift_held{0};
std::atomic<int> exit_question_pending{0};
static os_library* port_library = nullptr;

static os_thread closedown_thread_handle;
static os_thread main_menu_thread_handle;
static std::atomic<int> closedown_thread_done{0};
// Set when the program ends without a close-down: the close-down thread
// then returns at its wake-up without doing anything.
static std::atomic<int> closedown_leave{0};

void init_globals()
{
  // What the base calls upward is named here, once, before any thread runs.
  install_thread_table();
  install_layer_hooks();
  key_ring_write.store(0);
  key_ring_read.store(0);
  kill_flag.store(0);
  error_number.store(0);
  for (int i = 0; i < thread_count; i++) {
    thread_command[i].store(0);
    thread_status[i].store(0);
  }
  threads_running.store(0);
  left_button.store(0);
  right_button.store(0);
  left_button_seen.store(0);
  right_button_seen.store(0);
  parport_usable.store(0);
  portaudio_ready.store(0);
  init_audio_state();
}

// Navigation keys by virtual key: the grey keys give their codes, the
// same keys of the keypad (NumLock off) give the digit printed on them.
struct nav_key {
  uint32_t vk;
  int grey_code;
  int keypad_digit;
};
static const nav_key nav_keys[] = {
    {os_vk_up, key_up, '8'},          {os_vk_down, key_down, '2'}, {os_vk_right, key_right, '6'},
    {os_vk_left, key_left, '4'},      {os_vk_home, key_home, '7'}, {os_vk_insert, key_insert, '0'},
    {os_vk_delete, key_delete, -1},   {os_vk_end, key_end, '1'},   {os_vk_prior, key_page_up, '9'},
    {os_vk_next, key_page_down, '3'},
};

static int function_key_code(int n, int shift)
{
  if (shift) {
    if (n == 1) return key_shift_f1;
    if (n == 2) return key_shift_f2;
    if (n >= 3 && n <= 8) return key_shift_f3 + n - 3;
    return -1;  // Shift+F9..F12 give nothing
  }
  if (n >= 1 && n <= 9) return key_f1 + n - 1;
  if (n == 11) return key_f11;
  if (n == 12) return key_f12;
  return -1;  // F10 gives nothing
}

int translate_key_message(int message, uint32_t wparam, uint32_t lparam, int* shift)
{
  if (message == os_msg_keyup) {
    if (wparam == os_vk_shift && (lparam & os_key_released)) *shift = 0;
    return -1;
  }
  if (message != os_msg_keydown) return -1;
  if (lparam & os_key_extended) {
    for (const nav_key& k : nav_keys)
      if (k.vk == wparam) return k.grey_code;
    return -1;
  }
  if (lparam & os_key_context) return -1;
  if (wparam == os_vk_shift) {
    *shift = 1;
    return -1;
  }
  if (wparam >= os_vk_numpad0 && wparam <= os_vk_numpad0 + 9) return -1;
  if (wparam == os_vk_clear) return '5';
  for (const nav_key& k : nav_keys)
    if (k.vk == wparam) return k.keypad_digit;
  if (wparam >= os_vk_f1 && wparam <= os_vk_f1 + 11)
    return function_key_code(int(wparam - os_vk_f1) + 1, *shift);
  return -1;
}

// The exit path, run in the window thread.
static void exit_path()
{
  os_semaphore_post(&closedown_semaphore);
  while (!kill_flag.load()) sleep_microseconds(3000);
  key_ring_put(0);
  double t0 = hires_seconds();
  while (threads_running.load() && hires_seconds() - t0 < 1.0) sleep_microseconds(3000);
  // The close-down thread may be showing its error screen; it needs no
  // window message to finish, but it may never get the wake-up key when
  // another reader took it, so the wait is bounded.
  if (hires_seconds() - t0 < 0.99) {
    double t1 = hires_seconds();
    while (!closedown_thread_done.load() && hires_seconds() - t1 < 2.0) sleep_microseconds(3000);
  }
  os_window_quit(0);
}

static void handle_char(int c)
{
  if (exit_question_pending.load()) {
    int u = key_to_upper(c);
    if (u == 'Y') {
      exit_path();
    } else if (u == 'N') {
      ask_exit(1);
      exit_question_pending.store(0);
    }
    return;
  }
  if (c == 27) {
    if (load_relaxed(&ui.newcomer_mode) != 0 && !kill_flag.load()) {
      ask_exit(0);
      exit_question_pending.store(1);
    } else {
      exit_path();
    }
    return;
  }
  if (!kill_flag.load()) {
    key_ring_put(c);
  } else {
    exit_path();
  }
}

int window_procedure(int message, uint32_t wparam, uint32_t lparam)
{
  switch (message) {
    case os_msg_create: return 0;
    case os_msg_keydown:
    case os_msg_keyup: {
      int s = shift_held.load();
      int code = translate_key_message(message, wparam, lparam, &s);
      shift_held.store(s);
      if (code >= 0) key_ring_put(code);
      return 0;
    }
    case os_msg_char: handle_char(int(wparam & 0xff)); return 0;
    case os_msg_size: mark_screen_dirty(); return 0;
    case os_msg_paint: {
      last_paint_time.store(current_time.load());
      // The platform shows the last frame again by itself; while the
      // screen thread does not run nobody else refreshes the picture.
      if (!thread_in_loop(THREAD_SCRE)) {
        mark_screen_dirty();
        screen_flush();
      }
      return 0;
    }
    case os_msg_destroy: os_window_quit(0); return 0;
    case os_msg_mousemove:
    case os_msg_lbuttondown:
    case os_msg_lbuttonup:
    case os_msg_rbuttondown:
    case os_msg_rbuttonup:
    case os_msg_mbuttondown:
    case os_msg_mbuttonup:
    case os_msg_mousewheel: mouse_message(message, wparam, lparam); return 0;
    default: return 0;
  }
}

int close_down_thread(void*)
{
  // Without limit by design: only tvkerr and the exit path wake it. The
  // semaphore is never closed, so this wait cannot fail.
  while (os_semaphore_wait(&closedown_semaphore, -1) != 0) {
  }
  if (closedown_leave.load()) return 100;
  stop_all_threads();
  flush_keyboard();
  show_internal_error(1);
  closedown_thread_done.store(1);
  return 100;
}

int main_menu_thread_entry(void*)
{
  main_menu();
  return 100;
}

static int count_cpus()
{
  uint32_t mask;
  if (!os_affinity_mask(&mask)) return 1;
  int n = 0;
  for (int i = 0; i < 32; i++)
    if (mask & (1u << i)) n++;
  return n > 0 ? n : 1;
}

static int exit_status_of_run() { return error_number.load(); }

// The threads win_main started end before the process does: the main menu
// thread's exit path frees the run's memory once every worker has stopped
// (it gives up after 12 s), and a close-down thread that was never woken
// is told to leave; the workers, stopped by then, are reaped. Each wait is
// timed; a thread still running when its wait runs out is left to the
// process's end.
static void join_program_threads()
{
  for (int i = 0; i < 150 && !os_thread_join_timed(&main_menu_thread_handle, 100); i++) {
  }
  if (!kill_flag.load() && os_thread_is_joinable(&closedown_thread_handle)) {
    closedown_leave.store(1);
    os_semaphore_post(&closedown_semaphore, 1);
  }
  for (int i = 0; i < 50 && !os_thread_join_timed(&closedown_thread_handle, 100); i++) {
  }
  join_every_worker_thread();
}

[[noreturn]] static void clean_up()
{
  join_program_threads();
  closedown_hook();
  serial_port_close();
  if (portaudio_ready.load() == 1) terminate_portaudio();
  os_window_destroy();
  if (port_library) os_library_close(port_library);
  program_exit(exit_status_of_run());
}

[[noreturn]] void win_main(int, char**)
{
  mark_screen_clean();
  cpu_count = count_cpus();
  read_user_parameters();
  exit_question_pending.store(0);
  os_set_process_priority_class(ui.process_priority);
  serial_port_mark_closed();
  init_globals();

  key_ring_write.store(0);
  key_ring_read.store(0);
  key_ring = static_cast<int32_t*>(calloc(key_ring_size, sizeof(int32_t)));

  int desktop_width, desktop_height;
  if (!os_desktop_size(&desktop_width, &desktop_height)) {
    os_console_write("\nGetWindowRect(...) failed\n");
    program_exit(1);
  }
  set_screen_geometry(desktop_width, desktop_height, ui.screen_width, ui.screen_height);
  int window_width = int(0.05 * desktop_width + screen_width);
  int window_height = int(0.05 * desktop_height + screen_height);
  if (!os_window_create(program_version, window_width, window_height, window_procedure)) {
    os_console_write("\nCreateWindow(...) failed\n");
    program_exit(1);
  }

  clear_sound_input_flags();

  port_library = os_library_open("libinpout32.so");
  if (port_library) {
    port_library_loaded = 1;
    Inp32 = reinterpret_cast<inp32_entry>(os_library_symbol(port_library, "Inp32"));
    Out32 = reinterpret_cast<out32_entry>(os_library_symbol(port_library, "Out32"));
    if (!Inp32 || !Out32) {
      // The close-down thread doesn't exist yet: nothing is shown.
      tvkerr(1197);
      clean_up();
    }
  } else {
    port_library_loaded = 0;
  }

  select_font(ui.font_scale);
  if (error_number.load()) clean_up();

  if (!init_screen_picture()) clean_up();

  init_clock();

  os_semaphore_create(&closedown_semaphore, 0, 1024);
  mark_sound_input_event_absent();
  if (!os_thread_create(&closedown_thread_handle, close_down_thread, nullptr)) {
    tvkerr(1201);
    clean_up();
  }

  last_paint_time.store(hires_seconds());
  processor_feature_test();

  mode_end_code.store(0);
  create_semaphore(6);
  if (ui.parport != 0) set_parport_usable();
  if (kill_flag.load()) {
    // The close-down thread has handled the fatal error; let it finish.
    while (!closedown_thread_done.load()) sleep_microseconds(3000);
    clean_up();
  }

  if (!os_thread_create(&main_menu_thread_handle, main_menu_thread_entry, nullptr)) tvkerr(1201);
  create_semaphore(8);
  if (start_mouse_thread() != 0) tvkerr(1201);

  os_window_run_loop();

  if (!kill_flag.load()) stop_all_threads();
  stop_mouse_thread();
  clean_up();
}
