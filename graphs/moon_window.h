// The moon window.
#pragma once

void show_moon_position();
