// The decoder's list of parts: dots, dashes, separators and decoded
// characters, each with its place in the baseband ring, and the decoding
// states that extend and refine it.
#pragma once

#include <cstdint>

struct cw_part {
  uint8_t type;  // 252 dash, 253 dot, 254 space, 255 word separator, else a character
  uint8_t unk;   // gap to the previous part in dots; 255 in a record never filled
  int32_t len;
  float mid;     // centre, a baseband index
  float sep;     // distance from the previous part's mid
  float coh[2];  // complex
  float raw[2];  // complex
  float tmp;     // -1 in a record never filled
};
static_assert(sizeof(cw_part) == 36, "the records are stored 36 bytes apart");

constexpr uint8_t part_dash = 252, part_dot = 253, part_space = 254, part_wordsep = 255;
constexpr uint8_t part_blank = 32;
// Lengths in dot units of a WORDSEP, SPACE, DOT and DASH, by 255 - type.
extern const int part_type_len[4];
int part_len_of(uint8_t type);

// The list (present with Morse decoding) and the records it has room for.
extern cw_part* cw_parts;
extern int cw_parts_capacity;
// Parts in use, and the insertion point and cursor of the scans.
extern int cw_parts_count;
extern int cw_ptr;
// Development marker: where stop_cw_decode stopped; 9 makes the region
// investigation fill the SH1 and SH2 traces.
extern int trace_word;
// The oscilloscope traces "SH1" and "SH2": complex rings of baseband_size.
extern float* trace_sh1;
extern float* trace_sh2;

// The gap in dot units between two parts sep apart, of lengths a and b:
// even; a negative distance gives its two's-complement low byte when
// keep_negative, else 0.
int part_gap(float sep, int len_before, int len, bool keep_negative);

void insert_part(uint8_t type);
void remove_part();
// 0 when the list is sound; a broken list puts the decoder in state 4.
int check_parts_list(int check_separations);
void update_keying_runs();
void stop_cw_decode(int index);
void find_leading_dashes();
void decoded_cwspeed();
// Correlations of the Wide ring with the dot waveform in slot_count dot
// slots around position (5 slots, or -5 alone, also the dash).
void wb_investigate_region(float position, int slot_count);
extern float slot_amplitude[5][2];
extern float slot_power[5];
extern float dash_amplitude[2];
extern float dash_power;
int short_region_guesses(int dots_too);
void check_dash_quality();

// The decoding states after a successful acquisition.
void cw_decode_first();        // 5
void cw_decode_more();         // 6
void cw_decode_speed_check();  // 10
void cw_decode_region();       // 11
void cw_decode_finish();       // 20
void cw_decode_idle();         // 21
void cw_decode_stop_mark();    // 99
