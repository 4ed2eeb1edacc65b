// The AFC graph window.
#include "interference/afc_graph.h"

afc_graph_record ag{};

// STAND-IN: the AFC curve; nothing is drawn
void draw_afc_curve() {}

// STAND-IN: the AFC track; nothing is drawn
void draw_afc_track() {}

// STAND-IN: the AFC graph's info row; nothing is drawn
void show_afc_info() {}
