// The high-resolution graph's spectrum, scales, marker and selective-limiter
// bars, drawn by the screen thread.
#pragma once

// The column of the selected signal's marker, -1 when none is drawn.
extern int hires_marker_x;

// The trace's scale (set by the dB scale).
extern float hires_scale, hires_db_per_pixel, hires_pixels_per_decade;
// The AFC marker's column, -1 when none is drawn.
extern int hires_afc_x;

// The sums of the newest "spek avgnum" transforms into hires_sum: one per
// column with one RF channel, the selected and the orthogonal
// polarization with two (each transform's pair also into its row of
// hires_pol_sum). Scre only.
void sum_hires_spectrum();
// The dB per pixel of "spek zero" z and "wat. db gain" g.
double hires_db_per_pixel_of(double z, double g);

void draw_hires_spectrum();
void draw_hires_scale();
void draw_hires_db_scale();
void update_sellim_bars();
// The S/N bars are drawn whole at the next item 29.
void forget_sellim_bars();
void update_hires_marker();
// The AFC marker is drawn anew at the next item 22.
void forget_hires_afc_marker();
