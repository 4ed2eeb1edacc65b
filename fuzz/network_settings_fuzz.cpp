// Any "par_network" and any address file: a record is taken only when it
// passes every rule, an address only as a terminated dotted text. A taken
// record written back and read again is the same record.
#include <cstdint>
#include <cstring>

#include "frame/errors.h"
#include "fuzz/fuzz_util.h"
#include "io/network_setup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  fuzz::enter_folder();
  fuzz::write_file(network_parameter_file_name, data, size);
  network_parameters saved = netpar;
  if (read_network_parameters() == 1) {
    FUZZ_CHECK(check_network_parameters(&netpar));
    network_parameters taken = netpar;
    FUZZ_CHECK(write_network_parameters() == 1);
    netpar = network_parameters{};
    FUZZ_CHECK(read_network_parameters() == 1);
    FUZZ_CHECK(memcmp(&taken, &netpar, sizeof taken) == 0);
  }
  netpar = saved;
  fuzz::write_file("par_netsend_ip", data, size < 20 ? size : 20);
  char address[net_address_size];
  memset(address, 'x', sizeof address);
  read_net_address_file(address, -1, 0, "par_netsend_ip");
  FUZZ_CHECK(memchr(address, 0, sizeof address) != nullptr);
  error_number = 0;
  return 0;
}
