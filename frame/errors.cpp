// Fatal errors, numbered help and error texts, the internal-error screen,
// the whole-screen copy and the ESC question.
#include "frame/errors.h"

#include <unistd.h>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The sanitizer build runs the leak check itself: _exit skips the one at
// exit.
#if defined(__SANITIZE_ADDRESS__)
#define TARVIK_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARVIK_LEAK_CHECK 1
#endif
#endif
#ifdef TARVIK_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

#include "frame/fonts/fonts.h"
#include "frame/screen.h"
#include "frame/services.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "platform/dynlib.h"
#include "platform/sync.h"

os_semaphore closedown_semaphore;

[[noreturn]] void program_exit(int status)
{
  fflush(stdout);
  if (status != 0) fprintf(stderr, "INTERNAL ERROR %d\n", status);
  fflush(stderr);
  int code = status;
  if (code < 0 || code > 255) code = 255;
#ifdef TARVIK_LEAK_CHECK
  // A leak ends the process with the checker's own status and report.
  __lsan_do_leak_check();
#endif
  _exit(code);
}

std::atomic<int> error_number{0};
std::atomic<const char*> text_file_path{"errors.tvk"};

void tvkerr(int n)
{
  // Once the close-down has begun stopping, the number on the screen stays.
  if (kill_flag.load(std::memory_order_relaxed)) return;
  error_number.store(n, std::memory_order_relaxed);
  os_semaphore_post(&closedown_semaphore, 1);
  sleep_microseconds(100000);
}

void numbered_text_file(const char* name, std::string* out)
{
  *out = name;
  if (strchr(name, '/') != nullptr) return;
  char folder[4096];
  if (os_program_folder(folder, int(sizeof folder)) > 0) {
    std::string beside = std::string(folder) + "/" + name;
    if (FILE* f = fopen(beside.c_str(), "rb")) {
      fclose(f);
      *out = beside;
    }
  }
}

// Reads the file as Windows text mode did: a CR never reaches the text.
static int text_getc(FILE* f)
{
  int c;
  do c = fgetc(f);
  while (c == '\r');
  return c;
}

// A "[" whose "]" lies further away keeps only this much of its text.
constexpr int tag_text_max = 511;

void read_numbered_text(const char* name, int n, int version, numbered_text* out)
{
  out->found = 0;
  out->lines.clear();
  out->message.clear();
  char text[600];
  std::string path;
  numbered_text_file(name, &path);
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) {
    snprintf(text, sizeof text, "Could not find %s", name);
    out->message = text;
    return;
  }
  char head[7];
  int got = 0;
  while (got < 6) {
    int c = text_getc(f);
    if (c == EOF) break;
    head[got++] = char(c);
  }
  head[got] = 0;
  if (got < 6) {
    out->message = "File empty";
    fclose(f);
    return;
  }
  int file_version = INT_MIN;
  if (sscanf(head, "%d", &file_version) != 1 || file_version != version) {
    snprintf(text, sizeof text, "Error %d. Wrong version number in %s", n, name);
    out->message = text;
    fclose(f);
    return;
  }
  // Text between the brackets that is no number keeps the last number.
  int number = INT_MIN;
  bool found = false;
  for (;;) {
    int c = text_getc(f);
    if (c == EOF) break;
    if (c != '[') continue;
    char tag[tag_text_max + 1];
    int len = 0;
    bool too_long = false;
    for (;;) {
      c = text_getc(f);
      if (c == EOF || c == ']') break;
      if (len < tag_text_max)
        tag[len++] = char(c);
      else
        too_long = true;
    }
    tag[len] = 0;
    if (too_long) {
      if (c == EOF) break;
      continue;
    }
    int v;
    if (sscanf(tag, "%d", &v) == 1) number = v;
    if (number == n) {
      found = true;
      break;
    }
    if (c == EOF) break;
  }
  if (!found) {
    snprintf(text, sizeof text, "Could not find info no %d", n);
    out->message = text;
    fclose(f);
    return;
  }
  out->found = 1;
  snprintf(text, sizeof text, "[%d]", n);
  std::string line = text;
  for (;;) {
    int c = text_getc(f);
    if (c == EOF || c == '[') {
      out->lines.push_back(line);
      break;
    }
    if (c == '\n') {
      out->lines.push_back(line);
      line.clear();
      continue;
    }
    line += char(c);
    if (int(line.size()) >= numbered_text_line_max) {
      out->lines.push_back(line);
      line.clear();
    }
  }
  fclose(f);
}

// Shows one line at text row *row (console or screen) and advances it.
static void show_line(int* row, int mode, const char* text)
{
  if (mode == 0) {
    printf("\n%s", text);
    fflush(stdout);
  } else {
    show_text_at_cell(0, *row, text);
  }
  (*row)++;
}

// The file is named by the caller itself, so that a help page and the
// error screen on two threads never read each other's file.
static void show_numbered_text_from(const char* name, int* row, int n, int mode, int version, int wait)
{
  numbered_text t;
  read_numbered_text(name, n, version, &t);
  if (t.found) {
    for (const std::string& line : t.lines) show_line(row, mode, line.c_str());
  } else {
    show_line(row, mode, t.message.c_str());
    char text[600];
    snprintf(text, sizeof text, "Error[%d] No info available in %s .", n, name);
    show_line(row, mode, text);
    (*row)++;
  }
  if (mode == 2) {
    show_text_at_cell(15, *row + 2, "Escape by clicking with the mouse mouse on the X in the title bar");
    show_text_at_cell(15, *row + 3, "or with ESC from keyboard.");
  } else if (mode == 1 && wait == 1) {
    show_text_at_cell(15, *row + 2, "Press any key");
    await_keyboard();
    set_text_color(7);
    tvk_inkey.store(0);
  }
}

void show_numbered_text(int* row, int n, int mode, int version, int wait)
{
  show_numbered_text_from(text_file_path.load(), row, n, mode, version, wait);
}

void show_help_text(int n)
{
  if (n < 0) return;
  const char* name = "help.tvk";
  text_file_path.store(name);
  set_text_color(15);
  screen_clear();
  int row = 0;
  if (n != 1) {
    show_numbered_text_from(name, &row, n, 1, help_file_version, 0);
    row += 2;
  }
  set_text_color(7);
  show_numbered_text_from(name, &row, 1, 1, help_file_version, 1);
  tvk_inkey.store(0);
}

void show_internal_error(int mode)
{
  int e = error_number.load();
  if (e == 0) return;
  const char* name = "errors.tvk";
  char text[64];
  snprintf(text, sizeof text, "INTERNAL ERROR: %d", e);
  if (mode == 0) {
    printf("\n%s", text);
    fflush(stdout);
    text_file_path.store(name);
    int row = 3;
    show_numbered_text_from(name, &row, e, 0, errors_file_version, 1);
    return;
  }
  set_text_color(15);
  screen_clear();
  show_text_at_cell(0, 2, text);
  text_file_path.store(name);
  int row = 3;
  show_numbered_text_from(name, &row, e, mode, errors_file_version, 1);
}

// The whole-screen copy of dialogues, and a second one that the ESC
// question keeps for itself: ESC may come while a dialogue holds the first.
static uint8_t* whole_screen_copy = nullptr;
static uint8_t* exit_question_copy = nullptr;
static bool exit_question_paused_screen = false;

static void save_copy(uint8_t** slot)
{
  // Saves do not nest: an unrestored copy is the picture to go back to.
  if (*slot != nullptr) return;
  uint8_t* copy = static_cast<uint8_t*>(malloc(size_t(screen_width) * size_t(screen_height)));
  yield_cpu();
  if (copy == nullptr) {
    tvkerr(1035);
    return;
  }
  get_box(0, 0, screen_width, screen_height, copy);
  *slot = copy;
  yield_cpu();
}

// After a failed save there is nothing to put back.
static void restore_copy(uint8_t** slot)
{
  if (*slot == nullptr) return;
  put_box(0, 0, screen_width, screen_height, *slot);
  free(*slot);
  *slot = nullptr;
}

void save_whole_screen()
{
  pause_thread(THREAD_SCRE);
  save_copy(&whole_screen_copy);
}

void restore_whole_screen()
{
  restore_copy(&whole_screen_copy);
  yield_cpu();
  resume_thread(THREAD_SCRE);
}

void ask_exit(int mode)
{
  if (mode == 0) {
    // Scre may already be paused by the dialogue under the question; a
    // second pause would be fatal, and the resume is that dialogue's.
    exit_question_paused_screen = false;
    if (thread_command_of(THREAD_SCRE) == THRCMD_RUN) {
      pause_thread(THREAD_SCRE);
      exit_question_paused_screen = true;
    }
    save_copy(&exit_question_copy);
    if (kill_flag.load(std::memory_order_relaxed)) return;
    screen_clear();
    set_text_color(15);
    show_text_at_cell(20, 10, "ESC key pressed");
    set_text_color(7);
    show_text_at_cell(5, 12, "Do you really want to exit from Tarvik now ?  (Y/N)=>");
    screen_flush();
    return;
  }
  restore_copy(&exit_question_copy);
  yield_cpu();
  if (exit_question_paused_screen) {
    exit_question_paused_screen = false;
    resume_thread(THREAD_SCRE);
  }
  screen_flush();
}
