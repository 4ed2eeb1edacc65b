// The timf2 oscilloscope and the blanker level bars.
#include "graphs/timf2_display.h"

// STAND-IN: the timf2 oscilloscope; nothing is drawn
void draw_timf2_display() {}

// STAND-IN: the blanker level bars; nothing is drawn
void draw_blanker_levels() {}
