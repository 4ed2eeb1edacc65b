// Any "par_network" text and any address file: a record is taken only
// when it passes every rule, an address only as a terminated dotted text.
#include <cstdint>
#include <cstring>
#include <vector>

#include "io/network_setup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  std::vector<char> text(data, data + size);
  text.push_back(0);
  network_parameters p{};
  if (parse_network_parameters(text.data(), int(size), &p) == 1 && !check_network_parameters(&p))
    __builtin_trap();
  char address[net_address_size];
  memset(address, 'x', sizeof address);
  int length = int(size < 20 ? size : 20);
  if (parse_net_address_text(text.data(), length, address) && memchr(address, 0, sizeof address) == nullptr)
    __builtin_trap();
  return 0;
}
