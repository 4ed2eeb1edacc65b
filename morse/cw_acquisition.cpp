// The decoder's acquisition.
#include "morse/cw_acquisition.h"

float* match_waveform;
float* dash_template;
float* dot_waveform;
