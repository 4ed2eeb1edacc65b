// Any "par_sdr14" and "par_perseus": taken only whole and within the
// limits the receivers accept, else the settings stay as they were.
#include <cstring>

#include "frame/errors.h"
#include "fuzz/fuzz_util.h"
#include "io/perseus.h"
#include "io/sdr14.h"

// Writes arbitrary bytes as a receiver parameter file and checks how its reader responds. Bit 0 of
// the first byte picks the Perseus or the SDR-14 reader, and the rest becomes the file. A copy
// taken before the read shows whether a refusal left the settings untouched.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  fuzz::enter_folder();
  if (size < 1) return 0;
  if (data[0] & 1) {
    fuzz::write_file("par_perseus", data + 1, size - 1);
    perseus_parameter_record before = perseus_parameters;
    int r = read_perseus_parameters();
    if (r == 1) {
      FUZZ_CHECK(perseus_parameters.rate_no >= 0 && perseus_parameters.rate_no < perseus_rate_count);
      FUZZ_CHECK(perseus_parameters.check == perseus_check_stamp);
    } else {
      FUZZ_CHECK(memcmp(&before, &perseus_parameters, sizeof before) == 0);
    }
  } else {
    fuzz::write_file("par_sdr14", data + 1, size - 1);
    sdr14_parameter_record before = sdr14_parameters;
    if (read_sdr14_parameters() == 1) {
      FUZZ_CHECK(sdr14_output_rate() > 0);
      FUZZ_CHECK(sdr14_parameters.check == sdr14_check_stamp);
    } else {
      FUZZ_CHECK(memcmp(&before, &sdr14_parameters, sizeof before) == 0);
    }
  }
  // The error number outlives this call, so it is cleared before the next input.
  error_number = 0;
  return 0;
}
