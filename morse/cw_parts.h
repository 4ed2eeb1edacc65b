// The decoder's list of parts: dots, dashes, separators and decoded
// characters, each with its place in the baseband ring.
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

// The list (present with Morse decoding) and the records it has room for.
extern cw_part* cw_parts;
extern int cw_parts_capacity;
// The oscilloscope traces "SH1" and "SH2": complex rings of baseband_size.
extern float* trace_sh1;
extern float* trace_sh2;

// Parts in use in cw_parts.
extern int cw_parts_count;

// The decoding states after a successful acquisition.
void cw_decode_first();        // 5
void cw_decode_more();         // 6
void cw_decode_speed_check();  // 10
void cw_decode_region();       // 11
void cw_decode_finish();       // 20
void cw_decode_idle();         // 21
