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

// STAND-IN: reading and checking the processor file; no run transmits
int read_tx_processor_file()
{
  (void)tx_buttons_cleared;
  return 0;
}

// STAND-IN: the TX set-up menu and its probes
void tx_setup_menu()
{
  if (kill_flag.load(std::memory_order_relaxed)) return;
}

// STAND-IN: the CW transmit set-up and its audio output
void init_cw_transmit() {}
// STAND-IN: the SSB transmit set-up and its audio output
void init_ssb_transmit() {}
// STAND-IN: registering and drawing the TX window
void open_tx_window() {}
// STAND-IN: the transmit oscillator's phase step; nothing transmits yet
void set_tx_nco_frequency() {}
// STAND-IN: taking the TX frequency from the selected signal
void tx_frequency_from_display() {}
