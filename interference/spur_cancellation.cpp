// Spur cancellation and the automatic spur search.
#include "interference/spur_cancellation.h"

#include "interference/spur_afc_state.h"

// STAND-IN: no spur is ever added yet, so there is no model to subtract.
void cancel_spurs() {}

// STAND-IN: the search finds no candidates.
void find_spur_candidates() { spur_candidates_left.store(0, std::memory_order_relaxed); }
