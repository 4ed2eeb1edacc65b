// The polarization graph.
#pragma once

void draw_pol_ellipse();
