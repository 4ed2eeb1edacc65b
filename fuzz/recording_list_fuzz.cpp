// Any recording list (adfile, adwav): the first line's recording and
// parameter file names, and a chosen line found by its number; names
// always terminated and within their buffers.
#include <cstring>
#include <vector>

#include "frame/errors.h"
#include "frame/mode_params.h"
#include "fuzz/fuzz_util.h"
#include "io/recording_lists.h"

// Whether the list has a line with a first word: without one the reader
// shows the help page and waits for a key.
static bool has_entry(const uint8_t* data, size_t size)
{
  bool line_start = true;
  for (size_t i = 0; i < size; i++) {
    char c = char(data[i]);
    if (line_start && c != '\n' && c != '\r' && c != ' ') return true;
    line_start = c == '\n' || c == '\r';
  }
  return false;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  fuzz::enter_folder();
  fuzz::set_up_screen();
  if (size < 1) return 0;
  int choice = data[0];
  data++;
  size--;
  fuzz::write_file("adfile", data, size);
  for (int pass = 0; pass < 2; pass++) {
    if (pass == 1 && !has_entry(data, size)) break;
    FILE* list = open_recording_list("adfile");
    FUZZ_CHECK(list != nullptr);
    list_select = pass;
    list_choice = choice;
    error_number = 0;
    int r = read_recording_list_line(list, -1);
    FUZZ_CHECK(memchr(recording_name, 0, recording_name_size) != nullptr);
    FUZZ_CHECK(memchr(recording_par_name, 0, recording_par_name_size) != nullptr);
    if (r == 0) FUZZ_CHECK(strchr(recording_name, ' ') == nullptr);
  }
  list_select = 0;
  list_choice = -1;
  recording_name[0] = 0;
  recording_par_name[0] = 0;
  error_number = 0;
  return 0;
}
