// The timf2 oscilloscope and the blanker level bars.
#pragma once

#include <cstdint>

// Per screen column x (0 .. screen width / 2 - 1) the 4 rf + 1 y values
// drawn last; an array of the blanker's block, null while there is none.
extern int16_t* timf2_display_y;
// Sets the display's rows and the stored y values (the blanker set-up,
// once the array exists).
void layout_timf2_display();

void draw_timf2_display();
void draw_blanker_levels();
