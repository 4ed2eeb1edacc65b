// The transmitter's side of a run.
#include "tx/tx_setup.h"

#include "frame/graph_window.h"
#include "frame/threads.h"

tx_window_record tg = {0, 1, 0.0, 0.0, 0.0};
std::atomic<double> tx_offset_mhz{0.0};
void* txmem_handle = nullptr;
button_rect tx_window_buttons[7];

static int clear_tx_buttons()
{
  clear_button_rectangles(tx_window_buttons, 7);
  return 1;
}
static const int tx_buttons_cleared = clear_tx_buttons();

// No processor file can be validated yet, so no run transmits.
int read_tx_processor_file()
{
  (void)tx_buttons_cleared;
  return 0;
}

void tx_setup_menu()
{
  if (kill_flag.load(std::memory_order_relaxed)) return;
}

void init_cw_transmit() {}
void init_ssb_transmit() {}
void open_tx_window() {}
void tx_frequency_from_display() {}
