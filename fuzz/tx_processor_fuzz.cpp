// Any transmit processor file (par_cwproc00, par_ssbproc00): taken only
// whole and within its limits; a taken file written back and read again
// gives the same settings.
#include <cstring>

#include "frame/mode_params.h"
#include "frame/userint.h"
#include "fuzz/fuzz_util.h"
#include "tx/tx_params.h"
#include "tx/tx_setup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  fuzz::enter_folder();
  fuzz::set_up_screen();
  if (size < 1) return 0;
  ui.tx_ad_device_no = 0;
  ui.tx_da_device_no = 0;
  ui.tx_da_channels = 1;
  ui.tx_ad_channels = 1;
  ui.tx_da_bytes = 2;
  ui.tx_ad_bytes = 2;
  ui.tx_ad_speed = 48000;
  ui.tx_da_speed = 48000;
  ui.tx_pilot_microsec = 0;
  tg.ssbproc_no = 0;
  mode_index = data[0] & 1 ? mode_ssb : mode_normal_cw;
  char name[32];
  FUZZ_CHECK(make_tx_processor_file_name(name, sizeof name) != 0);
  fuzz::write_file(name, data + 1, size - 1);
  if (!read_tx_processor_file()) return 0;
  tx_cw_settings cw = txcw;
  tx_ssb_settings ssb = txssb;
  // The save ends with "Press any key".
  fuzz::type_key_ahead();
  save_tx_processor_file(0);
  txcw = tx_cw_settings{};
  txssb = tx_ssb_settings{};
  FUZZ_CHECK(read_tx_processor_file() == 1);
  if (mode_index == mode_ssb)
    FUZZ_CHECK(memcmp(&ssb, &txssb, sizeof ssb) == 0);
  else
    FUZZ_CHECK(memcmp(&cw, &txcw, sizeof cw) == 0);
  return 0;
}
