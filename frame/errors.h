// Fatal errors, the internal-error screen, numbered help and error texts,
// the whole-screen save and restore, and the ESC question.
#pragma once

#include <atomic>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/sync.h"

// 0 while no fatal condition was reported; the exit status.
extern std::atomic<int> error_number;

// Reports fatal condition n and returns; the caller returns in turn.
// Until kill_flag is set a later call replaces the number and wakes the
// close-down thread again; afterwards calls are ignored.
void tvkerr(int n);

// Versions the two text files must carry.
constexpr int help_file_version = 27;
constexpr int errors_file_version = 39;

// The numbered-text file that show_numbered_text reads next: "help.tvk"
// or "errors.tvk". Set by the caller.
extern std::atomic<const char*> text_file_path;

// Longest line shown; a longer one is split.
constexpr int numbered_text_line_max = 256;

// The result of looking up one entry: its lines (the first begins with
// the entry's tag "[n]"), or, when found is 0, the failure message.
struct numbered_text {
  int found;
  std::vector<std::string> lines;
  std::string message;
};

// Finds the file: beside the program first, then in the working
// directory; a name holding '/' is used as written. Writes the path to
// use into out (the bare name when neither exists).
void numbered_text_file(const char* name, std::string* out);
// Looks entry n up in the named file, which must carry the version.
void read_numbered_text(const char* name, int n, int version, numbered_text* out);

// Shows entry n of text_file_path from text row *row on (advancing it):
// mode 0 on the console, 1 and 2 on the screen (2 adds the exit hints);
// wait 1 with mode 1 adds "Press any key" and waits for a key.
void show_numbered_text(int* row, int n, int mode, int version, int wait);
// Full-screen help page n followed by the common foot (entry 1).
void show_help_text(int n);
// The report of error_number: 0 console, 1 screen with "Press any key",
// 2 screen with the exit hints.
void show_internal_error(int mode);

// Pause the screen thread and keep a copy of the picture; put it back,
// free it and resume. Saves do not nest.
void save_whole_screen();
void restore_whole_screen();

// 0: show the ESC question on a saved screen; 1: bring the screen back.
void ask_exit(int mode);

// Woken by tvkerr and by the exit path; separate from the nine worker
// semaphores.
extern os_semaphore closedown_semaphore;

// Ends the process at once with the exit status of error_number's rule:
// flushes stdout and stderr, prints "INTERNAL ERROR %d" on stderr when the
// status is non-zero, and never runs exit handlers (other threads may
// still run). Built with AddressSanitizer it runs the leak check first.
[[noreturn]] void program_exit(int status);

// Calls a routine of a higher layer that the conductor installs at
// start-up (install_layer_hooks). A hook still unset where it is needed is
// fatal error 9871203, never silently skipped; the caller then gets a
// zero result.
template <typename R, typename... A, typename... B>
R call_layer_hook(R (*hook)(A...), B&&... args)
{
  if (hook == nullptr) {
    tvkerr(9871203);
    if constexpr (std::is_void_v<R>)
      return;
    else
      return R{};
  }
  return hook(std::forward<B>(args)...);
}
