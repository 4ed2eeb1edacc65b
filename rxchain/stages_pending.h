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
// Lines 0..7 of the wide graph's message area: the text last written.
constexpr int wide_graph_message_lines = 8;
constexpr int wide_graph_message_size = 64;
extern char wide_graph_message_text[wide_graph_message_lines][wide_graph_message_size];
void wide_graph_message(const char* text, int line);
// Rows of fft1_sumsq in the wide spectrum's sum.
extern std::atomic<int> wide_sum_rows;
void apply_baseband_settings();
// Lays out the baseband graph; with rebuild 1 (every narrowband restart)
// sizes the fft3 and baseband rings and sets their positions to 0.
void make_baseband_graph(int rebuild);
// Seconds of signal per new baseband block, set with the baseband rings;
// the receive output sizes its blocks by it.
extern float baseband_block_time;
void rebuild_hires_average();
void reset_coherent_processing();
