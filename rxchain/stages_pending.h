// Services of the graph windows, the noise blanker, the spur cancellation,
// the AFC and the Morse decoder that the DSP threads call, in the least
// form that keeps the receive chain's data flowing until those units are
// built. Each routine keeps its name; its unit replaces it here.
#pragma once

#include <atomic>

// ---- noise blanker and selective limiter -------------------------------
// After each first_backward_fft: publishes timf2 up to timf2_write_pos.
void sellim_blanker();

// ---- spur cancellation ----------------------------------------------------
// Automatic spur candidates not yet tried; the wide graph's spur inhibit.
extern std::atomic<int> spur_candidates_left;
extern std::atomic<int> wg_spur_inhibit;
// Inserts one spur (the mouse's or the next candidate).
void add_spur();

// ---- AFC ---------------------------------------------------------------------
// Advances the AFC transform numbers by one.
void update_afc();
// The AFC graph's track display is on.
extern std::atomic<int> afc_track_display;

// ---- Morse decoder ---------------------------------------------------------
void cw_decode_step();

// ---- graph windows ------------------------------------------------------------
void apply_baseband_settings();
// Lays out the baseband graph; with rebuild 1 (every narrowband restart)
// sizes the fft3 and baseband rings and sets their positions to 0.
void make_baseband_graph(int rebuild);
void rebuild_hires_average();
void reset_coherent_processing();
