// Any byte stream from a client, cut into any pieces, taken through the
// server's per-client buffer; and any mode-information answer.
#include <cstdint>
#include <cstring>

#include "frame/userint.h"
#include "io/network_control.h"
#include "io/network_send.h"
#include "rxchain/receive_sizes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  // The server's buffer as serve_client keeps it: bytes arrive in pieces
  // whose lengths come from the input, whole messages leave.
  uint8_t buffer[2 * net_control_max_bytes];
  int fill = 0;
  size_t at = 0;
  while (at < size) {
    size_t piece = 1 + data[at] % 32;
    at++;
    int space = int(sizeof buffer) - fill;
    int n = int(piece < size - at ? piece : size - at);
    if (n > space) n = space;
    memcpy(buffer + fill, data + at, size_t(n));
    fill += n;
    at += size_t(n);
    for (;;) {
      net_control_item item;
      int used = parse_net_control_message(buffer, fill, &item);
      if (used < 0) return 0;  // the client is dropped
      if (used == 0) break;
      if (used > fill || item.count < 0 || item.count > net_max_report_list) __builtin_trap();
      memmove(buffer, buffer + used, size_t(fill - used));
      fill -= used;
    }
    if (fill == int(sizeof buffer)) __builtin_trap();  // a whole message always fits
  }
  if (size >= 33) {
    int32_t words[8];
    memcpy(words, data + 1, sizeof words);
    user_interface saved = ui;
    int bytes = snd[RXAD].block_bytes;
    if (take_net_mode_info(words, data[0] % 7)) {
      if (ui.rx_rf_channels < 1 || ui.rx_rf_channels > 2 || snd[RXAD].block_bytes <= 0 ||
          (snd[RXAD].block_bytes & (snd[RXAD].block_bytes - 1)) != 0)
        __builtin_trap();
    }
    ui = saved;
    snd[RXAD].block_bytes = bytes;
  }
  return 0;
}
