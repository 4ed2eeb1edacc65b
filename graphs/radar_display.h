// The radar graph's image.
#pragma once

void draw_radar_image();
