// Any filter correction file (dsp_cw_corr) and I/Q correction file
// (dsp_cw_iqcorr) loaded at a receive start: installed, or refused with the
// flat defaults, or a fatal error; never a read or write outside the
// tables. An installed filter correction, written back as the block a raw
// recording carries, loads again.
#include <vector>

#include "calibration/correction_loading.h"
#include "frame/errors.h"
#include "fuzz/run_buffers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  fuzz::enter_folder();
  fuzz::set_up_run();
  if (size < 1) return 0;
  error_number = 0;
  correction_flags = 0;
  if (data[0] & 1) {
    fuzz::write_file("dsp_cw_iqcorr", data + 1, size - 1);
    load_iq_corrections();
    error_number = 0;
    clear_iq_corrections();
    return 0;
  }
  fuzz::write_file("dsp_cw_corr", data + 1, size - 1);
  load_filter_corrections();
  bool installed = error_number.load() == 0 && (correction_flags.load() & 1) != 0;
  error_number = 0;
  if (installed) {
    std::vector<uint8_t> block(1 << 20);
    size_t n = installed_filter_block(block.data(), block.size());
    FUZZ_CHECK(n > 0);
    fuzz::write_file("dsp_cw_corr", block.data(), n);
    correction_flags = 0;
    load_filter_corrections();
    FUZZ_CHECK(error_number.load() == 0);
    FUZZ_CHECK((correction_flags.load() & 1) != 0);
  }
  set_flat_filter_corrections();
  error_number = 0;
  correction_flags = 0;
  return 0;
}
