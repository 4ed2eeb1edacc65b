// Any "par_userint": taken only as a whole record within its limits; a
// taken record written back and read again is the same record.
#include <cstring>

#include "frame/params.h"
#include "frame/userint.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  fuzz::enter_folder();
  fuzz::write_file("par_userint", data, size);
  user_interface u;
  int r = load_user_parameters("par_userint", &u);
  if (r != parameter_read_ok) return 0;
  FUZZ_CHECK(check_user_parameters(&u) == 1);
  FUZZ_CHECK(write_user_parameters("par_userint", &u) == parameter_write_ok);
  user_interface again;
  FUZZ_CHECK(load_user_parameters("par_userint", &again) == parameter_read_ok);
  FUZZ_CHECK(memcmp(&u, &again, sizeof u) == 0);
  return 0;
}
