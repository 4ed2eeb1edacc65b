// Spur cancellation and the automatic spur search on the finest FFT.
#pragma once

// Removes the tracked spurs from transform spur_transform_no of the finest
// FFT in place; called only while no_of_spurs > 0.
void cancel_spurs();
// Turns spur_search_avg over spur_search_first_bin .. spur_search_last_bin
// into candidates for add_spur.
void find_spur_candidates();
// The refit of the lost spur spurno from its history at spur_transform_no,
// correcting the recent transforms later stages have not read: 1 when it
// is tracked again.
int refit_spur();
