// The selective limiter and the pulse blanker on timf2.
#pragma once

// After each first_backward_fft: publishes timf2 up to timf2_write_pos.
void sellim_blanker();
