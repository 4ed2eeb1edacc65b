// Any answers of the converter units on the parallel port: the status
// bytes the echo and hand-key pins are read from, while receive and
// transmit frequencies queue their words. The protocol always comes back
// to idle, and nothing waits on a unit that never answers.
#include <cstring>

#include "frame/errors.h"
#include "frame/services.h"
#include "frame/userint.h"
#include "fuzz/fuzz_util.h"
#include "graphs/graph_setup.h"
#include "io/converter_units.h"
#include "rxchain/input_path.h"
#include "tx/tx_setup.h"

namespace {

const uint8_t* answers;
size_t answers_left;

short read_status(short)
{
  if (answers_left == 0) return 0x7f;
  answers_left--;
  return short(*answers++);
}

void write_port(short, short) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  fuzz::set_up_screen();
  if (size < 6) return 0;
  static const int pins[] = {10, 11, 13, 15};
  Inp32 = read_status;
  Out32 = write_port;
  port_library_loaded = 1;
  ui.parport = 0x378;
  ui.parport_read_pin = pins[data[0] & 3];
  ui.rx_ad_device_no = 0;
  unit_control_bits = 3;
  set_parport_usable();
  reset_unit_table();
  // Frequencies from the input, in the ranges the units cover.
  fg.freq = 0.1 + (data[1] | data[2] << 8) * 0.01;
  tg.freq = 0.1 + (data[3] | data[4] << 8) * 0.01;
  answers = data + 5;
  answers_left = size - 5;
  set_rx_unit_frequency();
  if (data[0] & 4) set_tx_unit_frequency();
  for (int steps = 0; unit_protocol_state.load() != 0; steps++) {
    FUZZ_CHECK(steps < 100000);
    unit_protocol_step();
  }
  read_hand_key();
  FUZZ_CHECK(units_busy.load() == 0);
  reset_unit_table();
  parport_usable = 0;
  port_library_loaded = 0;
  Inp32 = nullptr;
  Out32 = nullptr;
  units_busy = 0;
  unit_echo_errors = 0;
  error_number = 0;
  return 0;
}
