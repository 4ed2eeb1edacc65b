// Any of the EME folder's station lists (allcalls.dta, eme.dta, dir.skd,
// CALL3.TXT) merged into the database, and any tarvik_dxdata read by the
// moon window. A database built from a list, written and read back,
// holds the same stations.
#include <cmath>
#include <cstring>
#include <vector>

#include "frame/errors.h"
#include "fuzz/fuzz_util.h"
#include "graphs/station_database.h"
#include "graphs/station_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  fuzz::enter_folder();
  fuzz::set_up_screen();
  if (size < 1) return 0;
  int which = data[0] % 5;
  const char* text = reinterpret_cast<const char*>(data + 1);
  int length = int(size - 1);
  error_number = 0;
  FUZZ_CHECK(make_emedir());
  if (which == 4) {
    char path[1024];
    FUZZ_CHECK(emedir_path("tarvik_dxdata", path, sizeof path));
    fuzz::write_file(path, data + 1, size - 1);
    fuzz::type_key_ahead();  // an error is shown until a key comes
    read_station_file();
    free_station_table();
    error_number = 0;
    return 0;
  }
  static int (*const readers[4])(const char*, int) = {read_allcalls, read_eme_dta, read_dir_skd, read_call3};
  free_station_table();
  station_table = static_cast<station_record*>(calloc(station_build_capacity, sizeof(station_record)));
  FUZZ_CHECK(station_table != nullptr);
  station_count = 0;
  fuzz::type_key_ahead();
  int ok = readers[which](text, length);
  close_location_errors();
  FUZZ_CHECK(station_count >= 0 && station_count < station_build_capacity);
  if (ok && error_number.load() == 0 && sort_station_table() && write_station_file()) {
    std::vector<station_record> built(station_table, station_table + station_count);
    free_station_table();
    fuzz::type_key_ahead();
    FUZZ_CHECK(read_station_file() == 1);
    FUZZ_CHECK(station_count == int(built.size()));
    for (int i = 0; i < station_count; i++) {
      FUZZ_CHECK(memcmp(built[i].call, station_table[i].call, sizeof built[i].call) == 0);
      FUZZ_CHECK(std::fabs(built[i].longitude_west - station_table[i].longitude_west) <=
                 0.0051f + 3e-7f * std::fabs(built[i].longitude_west));
      FUZZ_CHECK(std::fabs(built[i].latitude - station_table[i].latitude) <=
                 0.0051f + 3e-7f * std::fabs(built[i].latitude));
    }
  }
  free_station_table();
  error_number = 0;
  return 0;
}
