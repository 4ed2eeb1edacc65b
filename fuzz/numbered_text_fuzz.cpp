// Any help.tvk or errors.tvk: each entry looked up gives its lines (none
// longer than a screen line) or a failure message.
#include <cstring>

#include "frame/errors.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  fuzz::enter_folder();
  if (size < 3) return 0;
  int n = data[0] | (data[1] & 0x7f) << 8;
  bool help = data[2] & 1;
  const char* path = help ? "./help.tvk" : "./errors.tvk";
  fuzz::write_file(path, data + 3, size - 3);
  numbered_text t;
  read_numbered_text(path, n, help ? help_file_version : errors_file_version, &t);
  if (t.found) {
    FUZZ_CHECK(!t.lines.empty());
    for (const std::string& line : t.lines) FUZZ_CHECK(int(line.size()) <= numbered_text_line_max);
  } else {
    FUZZ_CHECK(!t.message.empty());
  }
  return 0;
}
