// The Morse decoder on the baseband.
#include "morse/cw_decoder.h"

// STAND-IN: the keying-speed estimate and the key-down and key-up tracking
void cw_decode_step() {}
