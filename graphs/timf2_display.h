// The timf2 oscilloscope and the blanker level bars.
#pragma once

void draw_timf2_display();
void draw_blanker_levels();
