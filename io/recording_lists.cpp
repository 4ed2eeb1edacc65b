// Recording lists, the choice of a line and the opening of the recording.
#include "io/recording_lists.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame/errors.h"
#include "frame/file_names.h"
#include "frame/fonts/fonts.h"
#include "frame/mode_params.h"
#include "frame/screen.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "io/raw_file.h"
#include "io/wav_file.h"

// Finds the recording to play from a list file and opens it, and runs the name dialogue for new
// recordings. For input, a list is opened, optionally positioned at a line the user picks, and
// that line is split into recording_name and recording_par_name before the recording itself is
// opened. list_select and list_choice outlast the call, so a later call can repeat the earlier
// choice without asking. The dialogue pauses the screen thread and saves the pixels under its box;
// close_name_box undoes both.
char recording_name[recording_name_size];
// 0 takes the first entry of the list; any other value goes through select_list_entry.
int list_select;
// Index among the numbered entries, from 0; -1 makes the next selection ask.
int list_choice = -1;

constexpr int list_help_raw = 314;
constexpr int list_read_bytes = 256;
// The longest parameter-file name a list line may give.
constexpr int par_name_max = 59;
// Leaves room for the terminating zero after 59 characters.
static_assert(par_name_max < recording_par_name_size);

void close_input_recording()
{
  // Clearing the pointer makes a second call harmless.
  if (raw_file != nullptr) fclose(raw_file);
  raw_file = nullptr;
}

FILE* open_recording_list(const char* name)
{
  FILE* f = fopen(name, "rb");
  if (f != nullptr) return f;
  char txt[64];
  snprintf(txt, sizeof txt, "%s.txt", name);
  return fopen(txt, "rb");
}

static bool line_end(char c) { return c == '\n' || c == '\r'; }

// Splits "a.raw b.par" into the two global names, ending the first word in line itself with a
// zero. The second name is optional and stays empty when missing; words after it are ignored.
// Returns 1 after an error has been reported.
int parse_list_line(char* line)
{
  recording_name[0] = 0;
  recording_par_name[0] = 0;
  int i = 0, n = 0;
  while (line[i] != 0 && line[i] != ' ') {
    if (line_end(line[i])) {
      line[i] = 0;
      recording_name[n] = 0;
      return 0;
    }
    if (n >= recording_name_size - 1) {
      recording_name[n] = 0;
      tvkerr(1104);
      return 1;
    }
    recording_name[n++] = line[i++];
  }
  recording_name[n] = 0;
  if (line[i] == ' ') line[i++] = 0;
  while (line[i] == ' ') i++;
  if (line[i] == 0 || line_end(line[i])) return 0;
  n = 0;
  while (line[i] != 0 && line[i] != ' ' && !line_end(line[i])) {
    if (n >= par_name_max) {
      recording_par_name[n] = 0;
      tvkerr(1115);
      return 1;
    }
    recording_par_name[n++] = line[i++];
  }
  recording_par_name[n] = 0;
  // One file can't serve as both the recording and its parameters.
  if (strcmp(recording_par_name, recording_name) == 0) {
    tvkerr(1120);
    return 1;
  }
  return 0;
}

// Leaves list at the start of the chosen line, for the caller to read it in full. The buffer needs
// at least 34 bytes.
int select_list_entry(char* buffer, FILE* list)
{
  constexpr int max_lines = 256;
  constexpr int word_max = 33;
  constexpr int column_width = 41;
  static long long starts[max_lines];
  screen_clear();
  bool ask = list_choice == -1;
  if (ask) show_text_at_cell(10, 0, "SELECT A NUMBER FROM THE LIST:");
  int numbered = 0, column = 0, row = 2;
  bool shown = true;
  int c = 0;
  for (int line = 0; line < max_lines && c != EOF; line++) {
    long long pos = ftello(list);
    if (pos < 0) {
      tvkerr(1118);
      return 1;
    }
    int n = 0;
    for (;;) {
      c = fgetc(list);
      if (c == EOF || c == '\n' || c == '\r' || c == ' ') break;
      // Longer words are cut for display only; the stored offset still leads to the whole name.
      if (n < word_max) buffer[n++] = char(c);
    }
    buffer[n] = 0;
    // The rest of the line, then its line end (CR LF counts as one).
    while (c != EOF && c != '\n' && c != '\r') c = fgetc(list);
    if (c == '\r') {
      int d = fgetc(list);
      // A lone CR also ends a line, so the character after it belongs to the next line and is put
      // back.
      if (d != '\n' && d != EOF) ungetc(d, list);
    }
    // A line that is empty or begins with a space gets no number.
    if (n == 0) continue;
    starts[numbered] = pos;
    if (ask && shown) {
      char text[48];
      snprintf(text, sizeof text, "%2d:%s", numbered, buffer);
      show_text_at_cell(column, row, text);
      if (++row > text_grid.last_row) {
        row = 2;
        column += column_width;
        // A further column is begun only if its full width fits; otherwise the list ends here.
        if (text_grid.last_column < column + column_width) shown = false;
      }
    }
    numbered++;
    // Nothing beyond the shown entries can be chosen.
    if (ask && !shown) break;
  }
  if (numbered == 0) {
    show_help_text(list_help_raw);
    return 1;
  }
  if (ask) list_choice = enter_integer(42, 0, 3, 0, numbered - 1);
  if (kill_flag.load()) return 1;
  // A choice kept from an earlier call may lie beyond a list that is now shorter: 7 with five
  // entries becomes 4.
  if (list_choice < 0 || list_choice >= numbered) list_choice = numbered - 1;
  // The seek also clears the end-of-file state the scan may have left, so the next read gets data.
  if (fseeko(list, starts[list_choice], SEEK_SET) != 0) {
    tvkerr(1119);
    return 1;
  }
  screen_clear();
  return 0;
}

// Takes over list and closes it on success and failure alike.
int read_recording_list_line(FILE* list, int help_page)
{
  char buf[list_read_bytes + 1];
  if (list_select != 0 && select_list_entry(buf, list) != 0) {
    fclose(list);
    return 1;
  }
  size_t n = fread(buf, 1, list_read_bytes, list);
  fclose(list);
  buf[n] = 0;
  if (n < 2) {
    show_help_text(help_page);
    return 1;
  }
  size_t i = 0;
  while (i < n && (buf[i] == '\n' || buf[i] == '\r' || buf[i] == ' ')) i++;
  if (i == n) {
    show_help_text(help_page);
    return 1;
  }
  if (parse_list_line(buf + i) != 0) return 1;
  recording_name[strcspn(recording_name, "\r\n")] = 0;
  return 0;
}

int open_input_recording(int select)
{
  // -1 keeps the earlier selection and choice; any other value makes the user choose afresh if it
  // is not 0.
  if (select != -1) {
    list_select = select;
    list_choice = -1;
  }
  if (wav_input == 1) return open_wav_recording(list_select);
  screen_clear();
  FILE* list = open_recording_list("adfile");
  if (list == nullptr) {
    show_help_text(list_help_raw);
    return 1;
  }
  if (read_recording_list_line(list, list_help_raw) != 0) return 1;
  return open_raw_recording(recording_name);
}

// Returns 1 with the completed path, 2 with the typed name when that is too long, 0 when nothing
// was typed. After these the caller must call close_name_box. After -1 it must not, as nothing is
// saved.
int ask_recording_name(int row, const char* prompt, const char* extension, int memory_error, name_box* box,
                       char* path, int size)
{
  // Paused before the pixels are saved, so that the thread doesn't draw into the box while it is
  // open.
  pause_screen_thread();
  box->y = row * text_grid.line_height;
  box->width = 48 * text_grid.advance;
  box->height = 7 * text_grid.line_height;
  if (box->width > screen_width) box->width = screen_width;
  if (box->y + box->height > screen_height) box->height = screen_height - box->y;
  if (box->height < 0) box->height = 0;
  // One byte per pixel. The extra byte keeps the size above 0 for a box clipped to nothing, so a
  // null result does mean failure.
  box->saved = static_cast<uint8_t*>(malloc(size_t(box->width) * size_t(box->height) + 1));
  if (box->saved == nullptr) {
    tvkerr(memory_error);
    resume_thread(THREAD_SCRE);
    return -1;
  }
  get_box(0, box->y, box->width, box->height, box->saved);
  fill_box(0, box->y, box->width, box->height, 10);
  show_text_at_cell(0, row, prompt);
  show_text_at_cell(0, row + 1, "ENTER to skip.");
  show_text_at_cell(0, row + 2, "=>");
  char name[96] = {};
  int len = enter_file_name(2, row + 2, name);
  if (kill_flag.load()) {
    // The program is ending: the screen stays as it is.
    free(box->saved);
    box->saved = nullptr;
    return -1;
  }
  if (len <= 0) return 0;
  char dir[512];
  make_tarvik_data_dir(dir, sizeof dir);
  if (complete_file_name(name, extension, dir, path, size) == 0) return 1;
  // Too long for a path: reported as it was typed.
  snprintf(path, size_t(size), "%s", name);
  return 2;
}

void close_name_box(name_box* box)
{
  // The pixels go back before the thread resumes, or they could overwrite what it has newly drawn.
  put_box(0, box->y, box->width, box->height, box->saved);
  free(box->saved);
  box->saved = nullptr;
  resume_thread(THREAD_SCRE);
}
