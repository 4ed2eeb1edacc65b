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

// The two counters only count up from here: a reader compares a count with the last one it saw, so
// two requests between looks merge into one change.
std::atomic<int> spur_clear_requests{0};
std::atomic<int> manual_spur_requests{0};
button_rect afc_graph_buttons[11];

// Run by the initializer below during static initialization, so the areas are cleared before main;
// the returned 1 merely gives that constant a value.
static int clear_afc_buttons()
{
  clear_button_rectangles(afc_graph_buttons, 11);
  return 1;
}
[[maybe_unused]] static const int afc_buttons_cleared = clear_afc_buttons();
