// The timf2 oscilloscope and the blanker level bars.
#include "graphs/timf2_display.h"

int16_t* timf2_display_y = nullptr;

// STAND-IN: the display's rows; the stored y values stay as allocated
void layout_timf2_display() {}

// STAND-IN: the timf2 oscilloscope; nothing is drawn
void draw_timf2_display() {}

// STAND-IN: the blanker level bars; nothing is drawn
void draw_blanker_levels() {}
