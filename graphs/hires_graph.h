// The high-resolution graph.
#pragma once

// Recomputes the graph's running sum of fft2 power spectra.
void rebuild_hires_average();
