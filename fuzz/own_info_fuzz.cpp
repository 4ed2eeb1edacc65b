// Any own_info in the EME folder, read at the start (a file whose "Auto
// init" is 0 stops there) and by key M (all four keys): values taken only
// within the own-station screen's limits, a damaged file leaves no own
// data; taken data written back and read again gives the same station.
#include <cmath>
#include <cstring>

#include "frame/errors.h"
#include "fuzz/fuzz_util.h"
#include "graphs/moon_position.h"
#include "graphs/station_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  fuzz::enter_folder();
  fuzz::set_up_screen();
  if (size < 1) return 0;
  error_number = 0;
  FUZZ_CHECK(make_emedir());
  char path[1024];
  FUZZ_CHECK(emedir_path("own_info", path, sizeof path));
  fuzz::write_file(path, data + 1, size - 1);
  // The first byte picks the reading at the start (state 0) or by key M.
  const int entry_state = data[0] & 1 ? 2 : 0;
  own_station = own_station_record{};
  own_info_state = entry_state;
  fuzz::type_key_ahead();  // a damaged file is shown until a key comes
  read_own_info();
  const int state = own_info_state.load();
  FUZZ_CHECK(state == 0 || state == 1 || state == 2);
  FUZZ_CHECK(state != 1 || (entry_state == 0 && own_station.auto_init == 0));
  if (state != 2) {
    error_number = 0;
    return 0;
  }
  const own_station_record taken = own_station;
  FUZZ_CHECK(std::abs(taken.utc_correction) < 24);
  FUZZ_CHECK(std::isfinite(taken.latitude) && std::fabs(taken.latitude) <= 90);
  FUZZ_CHECK(std::isfinite(taken.longitude) && std::fabs(taken.longitude) <= 180);
  FUZZ_CHECK(memchr(locator_text, 0, sizeof locator_text) == locator_text + 6);
  FUZZ_CHECK(write_own_info() == 1);
  own_station = own_station_record{};
  own_info_state = 2;
  fuzz::type_key_ahead();
  read_own_info();
  FUZZ_CHECK(own_info_state.load() == 2);
  FUZZ_CHECK(own_station.auto_init == taken.auto_init);
  FUZZ_CHECK(own_station.utc_correction == taken.utc_correction);
  // Six decimals in the file.
  FUZZ_CHECK(std::fabs(own_station.latitude - taken.latitude) <= 1e-5f);
  FUZZ_CHECK(std::fabs(own_station.longitude - taken.longitude) <= 2e-5f);
  error_number = 0;
  return 0;
}
