// The Morse decoder on the baseband.
#pragma once

// One pass of the decoder over the new baseband points.
void cw_decode_step();
