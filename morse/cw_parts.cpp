// The decoder's list of parts.
#include "morse/cw_parts.h"

cw_part* cw_parts;
int cw_parts_capacity;
float* trace_sh1;
float* trace_sh2;

int cw_parts_count;

// STAND-IN: decoding the first region after the acquisition
void cw_decode_first() {}
// STAND-IN: extending the list with the dashes after its last part
void cw_decode_more() {}
// STAND-IN: refining the speed from the decoded parts
void cw_decode_speed_check() {}
// STAND-IN: decoding a further region
void cw_decode_region() {}
// STAND-IN: finishing the list into characters
void cw_decode_finish() {}
// STAND-IN: waiting for more keying
void cw_decode_idle() {}
