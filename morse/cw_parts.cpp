// The decoder's list of parts.
#include "morse/cw_parts.h"

cw_part* cw_parts;
int cw_parts_capacity;
float* trace_sh1;
float* trace_sh2;
