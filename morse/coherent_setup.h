// The coherent graph's place at receive start, its oscilloscope review
// and density-map switches that the command keys change.
#pragma once

#include <atomic>

#include "frame/mouse.h"

void init_coherent_graph();
// 1 once the coherent graph is laid out; cleared by the receive set-up.
extern std::atomic<int> cg_shown;

// Oscilloscope review step in points (at least 1).
extern std::atomic<float> coherent_scope_step;
// Moves the review of the baseband history by n points (0 redraws).
// Called with Scre paused.
void coherent_scope_scroll(int n);
// Oscilloscope state flags, cleared at every run set-up.
extern std::atomic<int> coherent_scope_flags;
// The I/Q density map: negative while off; its companion sum.
extern std::atomic<int> density_map_switch;
extern std::atomic<float> density_map_sum;

extern button_rect coherent_graph_buttons[2];
