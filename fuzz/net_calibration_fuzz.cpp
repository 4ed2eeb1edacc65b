// Any calibration data a network master sends after the correction
// requests: the filter correction's words and records, and the I/Q
// segment table, framed as the client reads them. Installed or refused;
// the peer never stops the run or writes outside the tables.
#include <cstring>
#include <vector>

#include "calibration/correction_loading.h"
#include "frame/errors.h"
#include "fuzz/run_buffers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  fuzz::enter_folder();
  fuzz::set_up_run();
  if (size < 13) return 0;
  error_number = 0;
  const int rf_floats = 2 * ui.rx_rf_channels;
  int32_t head[3];
  memcpy(head, data + 1, sizeof head);
  const uint8_t* rest = data + 13;
  size_t rest_bytes = size - 13;
  if (data[0] & 1) {
    int32_t s = head[0];
    if (s <= 0 || s > 65536) return 0;
    std::vector<float> table(size_t(s) * size_t(rf_floats) * 4);
    memcpy(table.data(), rest, std::min(rest_bytes, table.size() * 4));
    install_network_iq_corrections(s, table.data());
    clear_iq_corrections();
  } else {
    int64_t records = filter_record_count(head[0], head[1], head[2]);
    if (records <= 0 || records > 65536) return 0;
    std::vector<float> floats(size_t(records) * size_t(rf_floats + 1));
    memcpy(floats.data(), rest, std::min(rest_bytes, floats.size() * 4));
    install_network_filter_corrections(head[0], head[1], head[2], floats.data(),
                                       floats.data() + records * rf_floats);
    set_flat_filter_corrections();
  }
  FUZZ_CHECK(error_number.load() == 0);
  correction_flags = 0;
  return 0;
}
