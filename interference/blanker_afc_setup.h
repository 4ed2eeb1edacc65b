// Set-up of the pulse blanker and the AFC at the start of a receive or
// radar run, and the spur-cancellation requests of the command keys.
#pragma once

#include <atomic>

#include "frame/mouse.h"

// With the second FFT on.
void init_blanker();
// With genparm "Enable AFC/SPUR/DECODE (2=auto spur)" not 0: sets
// afc_delay and afc_min_filled (interference/spur_afc_state.h).
void init_afc();

// Requests to the spur cancellation; its worker acts once per change.
// Key C (any non-zero AFC/SPUR/DECODE value) and key E (only with 1).
extern std::atomic<int> spur_clear_requests;
extern std::atomic<int> manual_spur_requests;

// The AFC graph's mouse areas, -1 while it is not built.
extern button_rect afc_graph_buttons[11];
