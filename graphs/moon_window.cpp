// The moon window.
#include "graphs/moon_window.h"

// STAND-IN: the moon position; nothing is drawn
void show_moon_position() {}
