// Any mode parameter file (par_cw and the others): the parser and the
// checks of every key against its limits; a file that passes written back
// and parsed again gives the same settings.
#include <cstring>
#include <vector>

#include "frame/mode_params.h"
#include "frame/params.h"
#include "frame/userint.h"
#include "fuzz/fuzz_util.h"
#include "tests/rxchain/rx_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  fuzz::enter_folder();
  fuzz::set_up_screen();
  set_rx_test_settings();
  if (size < 1) return 0;
  // The first byte picks the mode whose limits apply.
  mode_index = data[0] % mode_count;
  data++;
  size--;
  fuzz::write_file("par_mode", data, size);
  FILE* f = fopen("par_mode", "rb");
  FUZZ_CHECK(f != nullptr);
  std::vector<char> text(parameter_buffer_size);
  int length = read_parameter_text(f, text.data());
  if (length < 0) return 0;
  char reason[160];
  if (!parse_genparm_text(text.data(), length, reason, sizeof reason)) return 0;
  genparm_record parsed = genparm;
  int checked = check_genparm(0, reason, sizeof reason);
  error_number = 0;
  if (!checked) return 0;
  genparm = parsed;
  recording_par_name[0] = 0;
  snprintf(genparm_file_name, sizeof genparm_file_name, "par_mode");
  FUZZ_CHECK(write_genparm_file() == 1);
  genparm = genparm_record{};
  f = fopen("par_mode", "rb");
  FUZZ_CHECK(f != nullptr);
  length = read_parameter_text(f, text.data());
  FUZZ_CHECK(length >= 0);
  FUZZ_CHECK(parse_genparm_text(text.data(), length, reason, sizeof reason) == 1);
  FUZZ_CHECK(memcmp(&parsed, &genparm, sizeof parsed) == 0);
  genparm_file_name[0] = 0;
  return 0;
}
