// The S-meter graph's history trace and scale.
#pragma once

void draw_meter_trace();
void draw_meter_scale();
