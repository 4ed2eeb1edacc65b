// The AFC graph window.
#pragma once

void draw_afc_curve();
void draw_afc_track();
void show_afc_info();
