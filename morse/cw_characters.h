// The Morse code table and the decoding of runs of dots and dashes into
// characters, with the guesses that fill the longer gaps of the list.
#pragma once

#include <cstdint>

// Level n (1..6): 2^n entries indexed by the element code (dot 0, dash 1,
// first element most significant). 243 no character; 242 no character but
// the first five elements of a six-element one.
constexpr uint8_t morse_none = 243, morse_prefix = 242;
uint8_t morse_tree(int level, int code);

// Table look-ups since decode_all_characters began.
extern int character_count;

// Replaces the `length` parts before cw_ptr with one character.
void store_character(int length, int len_sum, int code);
void decode_all_characters();
// Decodes the run of elements that ends at the separator `index`.
void detect_previous_character(int index);

bool valid_morse_guess(int code, int length, int bits, int count);
bool valid_morse_guess_dot(int code, int length, int bits, int count);
bool valid_morse_guess_dash(int code, int length, int bits, int count);
bool valid_morse_guess_2dots(int code, int length, int bits, int count);

// The matched-signal records of one gap: per dot unit its position,
// amplitude and power, and its weight (-1 unused, 0 expected key-up,
// 1 a dot, 3 a dash centre).
struct msig_record {
  float position;
  float amplitude[2];
  float power;
  int32_t weight;
};
constexpr int msig_capacity = 100;
extern msig_record msig[msig_capacity];
extern int msig_count;
void add_part_msig(int index);
void fill_low_guesses();
void fill_high_guesses();
// The fit's signal over noise; 0 when the records cannot be fitted.
float fit_msig();
// Fills the gaps of 5 to 15 dots between characters; the parts inserted.
int char_guesses();
