// The spur table: adding spurs by hand or from the automatic search,
// storing a new spur's history, profile, frequency and polarization, and
// moving, exchanging and deleting entries.
#pragma once

// The entry being processed, and the current polarization (p0, p1, p2) of
// a two-channel spur.
extern int spurno;
extern float spur_current_pol[3];
// The automatic search: where its next scan starts, and its threshold.
extern int spur_search_next;
extern float spur_search_threshold;

// 0 with the entry spurno stored from window start loc over the N
// transforms up to spur_transform_no; -1 when the window's profile has no
// interior peak (or no power).
int store_spur(int loc);
void normalize_spur_profile();
// spur_freq of spurno from its profile: 0, or -1 at a window edge.
int spur_fractional_freq();
void spur_polarization();
void swap_spurs(int i, int j);
// Copies entry no_of_spurs (the caller has lowered the count) over entry i.
void delete_spur(int i);
// One bin up (dir >= 0) or down; at the spectrum's edges the spur is lost.
void move_spur(int dir);
