// Any raw recording's start: the header with or without its marker, then
// the calibration blocks its save flags announce. A header that passes
// is written back and read again unchanged; the blocks are walked to
// their trailers without reading past the file.
#include <cstring>

#include "frame/mode_params.h"
#include "frame/userint.h"
#include "fuzz/fuzz_util.h"
#include "io/raw_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  fuzz::enter_folder();
  fuzz::set_up_screen();
  fuzz::write_file("recording.raw", data, size);
  FILE* f = fopen("recording.raw", "rb");
  FUZZ_CHECK(f != nullptr);
  raw_file_header h;
  if (read_raw_file_header(f, &h) != 0) {
    fclose(f);
    return 0;
  }
  FUZZ_CHECK(h.rx_rf_channels == 1 || h.rx_rf_channels == 2);
  FUZZ_CHECK(h.rx_ad_speed >= 1 && h.rx_ad_speed <= max_input_speed);
  int32_t saved_rf = ui.rx_rf_channels;
  ui.rx_rf_channels = h.rx_rf_channels;
  raw_file = f;
  raw_save_flags = h.save_flags;
  check_raw_calibration_blocks();
  raw_file = nullptr;
  raw_save_flags = 0;
  ui.rx_rf_channels = saved_rf;
  fclose(f);
  // Written back with its marker, the header reads back the same.
  f = fopen("again.raw", "w+b");
  FUZZ_CHECK(f != nullptr);
  if (h.marker == 0) {
    h.marker = 1;  // the writer always writes the marker
  }
  FUZZ_CHECK(write_raw_file_header(f, &h));
  rewind(f);
  raw_file_header again;
  FUZZ_CHECK(read_raw_file_header(f, &again) == 0);
  fclose(f);
  FUZZ_CHECK(again.marker == 1 && again.start_time == h.start_time && again.frequency == h.frequency &&
             again.direction == h.direction && again.rx_input_mode == h.rx_input_mode &&
             again.rx_rf_channels == h.rx_rf_channels && again.rx_ad_channels == h.rx_ad_channels &&
             again.rx_ad_speed == h.rx_ad_speed && again.save_flags == h.save_flags);
  return 0;
}
