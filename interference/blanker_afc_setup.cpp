// Set-up of the pulse blanker and the AFC at receive start.
#include "interference/blanker_afc_setup.h"

#include "frame/graph_window.h"
#include "frame/memory.h"
#include "frame/screen.h"
#include "frame/userint.h"
#include "graphs/screen_requests.h"
#include "graphs/timf2_display.h"
#include "interference/blanker_state.h"
#include "interference/spur_afc_state.h"

std::atomic<int> spur_clear_requests{0};
std::atomic<int> manual_spur_requests{0};
button_rect afc_graph_buttons[7];

static int clear_afc_buttons()
{
  clear_button_rectangles(afc_graph_buttons, 7);
  return 1;
}
static const int afc_buttons_cleared = clear_afc_buttons();

// The blanker's statistics are started by the receive sizing.
// STAND-IN: the clever blanker's pulse tables; the block holds the timf2 display's table only
void init_blanker()
{
  (void)afc_buttons_cleared;
  static memalloc_entry table[16];
  blanker_block.handle = free_if_allocated(blanker_block.handle);
  blanker_block.table = table;
  init_memalloc(table, 15);
  int bytes = (2 * (ui.rx_rf_channels == 2 ? 2 : 1) + 1) * (screen_width + 1) * 2;
  mem(5, &timf2_display_y, (bytes + 15) & ~15, 0);
  if (memalloc(&blanker_block.handle, blanker_block.name) == 0) {
    blanker_block.table = nullptr;
    timf2_display_y = nullptr;
    return;
  }
  layout_timf2_display();
  timf2_pulse_position.store(-1, std::memory_order_relaxed);
  timf2_display_count.store(0, std::memory_order_relaxed);
  blanker_overflow_count.store(0, std::memory_order_relaxed);
  memcheck(22, blanker_block.table, blanker_block.handle);
}

// STAND-IN: the AFC's set-up and its graph; only the mixer's follow values
void init_afc()
{
  // The first mixer follows the newest transform until the AFC runs.
  afc_delay = 0;
  afc_min_filled = 0;
}
