// The radar graph's image.
#include "graphs/radar_display.h"

// STAND-IN: the radar image; nothing is drawn
void draw_radar_image() {}
