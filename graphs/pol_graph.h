// The polarization graph of a two-channel radio: its set-up dialogue, file,
// window, mouse and the ellipse of the polarization in use.
#pragma once

// The 8 mouse areas are pol_graph_buttons (graphs/graph_setup.h), index =
// current_mouse_area - 1.
constexpr int pol_graph_area_count = 8;

// The defaults of the record (geometry from the screen and font).
void pol_graph_defaults(struct pol_graph_record* r);
// 1 when a read record may be used: its stamp, avg 1..1000, a vector of
// about unit length, an angle in -180..360 (exclusive) and adapt 0 or 1.
int pol_record_valid(const struct pol_graph_record* r);
// An angle in radians brought into 0 .. pi (pi itself to 0).
double reduce_to_half_turn(double a);
// The dialogue's shown angle and sign of a stored angle (b, '+' or '-').
void pol_dialogue_angle(float angle, int* b, char* sign);

void set_pol_graph_size();
void make_pol_graph(int erase);
void pol_graph_press();
void pol_graph_drag();
void pol_graph_help();
// The help page at (x, y) (255 where the window has none).
int pol_graph_help_number(int x, int y);
void draw_pol_ellipse();
// Installs the graph's routines in the mouse table (start-up).
void register_pol_graph_mouse();
