// Any answers of an SDR-14 or SDR-IQ to the set-up's requests (name,
// serial number, versions) and any replies and data blocks after them:
// texts always terminated within the message buffer, a reply never read
// past its length.
#include <cstring>

#include "frame/errors.h"
#include "fuzz/fuzz_util.h"
#include "io/sdr14.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  static bool opened = false;
  if (!opened) {
    fuzz::enter_folder();
    ftd2xx_library_name = FUZZ_DEVICE_LIBRARY;
    open_sdr14();
    opened = true;
  }
  fuzz_device_feed(data, size);
  char text[sdr_message_size + 16];
  memset(text, 'x', sizeof text);
  sdr_get_target_name(text);
  FUZZ_CHECK(memchr(text, 0, sdr_message_size) != nullptr);
  sdr_get_serial_number(text);
  FUZZ_CHECK(memchr(text, 0, sdr_message_size) != nullptr);
  sdr_get_interface_version(text);
  FUZZ_CHECK(memchr(text, 0, sdr_message_size) != nullptr);
  sdr_get_firmware_version(text);
  FUZZ_CHECK(memchr(text, 0, sdr_message_size) != nullptr);
  for (int i = 0; i < 64; i++) {
    if (sdr_read_reply(text) == 0) break;
    FUZZ_CHECK(memchr(text, 0, sdr_message_size) != nullptr);
  }
  fuzz_device_feed(nullptr, 0);
  error_number = 0;
  return 0;
}
