// The TX control window: transmit frequency, processor file number, output
// level and the on/off switch (and the radar interval in RADAR).
#pragma once

// Redraw item 27 of the screen thread: the field texts.
void show_tx_info();
void draw_tx_window(int redraw);
void fit_tx_window();
void tx_window_press();
void tx_window_mouse_action();
void tx_window_help();
void enter_tx_frequency();
void enter_tx_level();
void enter_tx_file_number();
// The record's head and its file keys for the graph table.
void register_tx_window_record();
// The level read from the window file, clamped to 0..120 (NaN 120).
double clamp_tx_level(double level);
// The help page of the area under the pointer (101 elsewhere).
int tx_window_help_number(int x, int y);
// The frequency field's text: three integer digits, six decimals.
void format_tx_frequency(double mhz, char* out, int size);
