// The Morse code table, the decoding of the parts list into characters,
// and the guesses that fill a gap between two characters by fitting a
// smooth amplitude curve through the matched signal around it.
#include "morse/cw_characters.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "frame/errors.h"
#include "graphs/baseband_buffers.h"
#include "rxchain/baseband.h"
#include "morse/cw_acquisition.h"
#include "morse/cw_decoder.h"
#include "morse/cw_parts.h"
#include "rxchain/fitting.h"

// Turns a list of timed Morse parts into text in two stages. char_guesses works while the list
// still holds dots and dashes: it takes a gap between two runs, tries pairs of low and high
// guesses, lets fit_msig score them over the records in msig, and inserts the best pair.
// decode_all_characters then suits the filled list: it has store_character collapse runs between
// separators into characters by way of morse_tree. cw_ptr is the shared cursor that must be set
// before a store, fill or insert step, and msig must stay in time order: low side, gap slots, high
// side.
int character_count;
msig_record msig[msig_capacity];
int msig_count;

namespace {
constexpr uint8_t no = morse_none, pre = morse_prefix;
constexpr uint8_t level1[2] = {'E', 'T'};
constexpr uint8_t level2[4] = {'I', 'A', 'N', 'M'};
constexpr uint8_t level3[8] = {'S', 'U', 'R', 'W', 'D', 'K', 'G', 'O'};
constexpr uint8_t level4[16] = {'H', 'V', 'F', 0xC6, 'L', 0xC4, 'P', 'J', 'B', 'X', 'C', 'Y', 'Z', 'Q', 0xF6, 0xF5};
// A prefix entry stands only where five elements have no character of their own but a sixth
// completes one: index 25 leads to 2 * 25 + 1 = 51, the comma. Index 22 also leads on, to 45, yet
// keeps its own bracket.
constexpr uint8_t level5[32] = {'5', '4', 0xF7, '3', no,  no, '!', '2', no,  pre, 0xC7, no,  no, 0xC5, no,  '1',
                                '6', '=', '/',  no,  no,  pre, '(', no,  '7', pre, no,   no,  '8', no,  '9', '0'};
constexpr auto level6 = [] {
  struct table {
    uint8_t t[64];
  } r{};
  // Entries not set below must read as no character; left at 0 they would pass the tests against
  // morse_none.
  for (auto& v : r.t) v = no;
  r.t[5] = 0xC8;
  r.t[12] = '?';
  r.t[18] = '"';
  r.t[21] = '.';
  r.t[33] = '-';
  r.t[42] = ';';
  r.t[45] = ')';
  r.t[51] = ',';
  r.t[56] = ':';
  return r;
}();
const uint8_t* const levels[7] = {nullptr, level1, level2, level3, level4, level5, level6.t};
}  // namespace

// The elements are read as a binary number, so a code means nothing without its level: 12 is Z at
// level 4 (dash dash dot dot) but ? at level 6 (dot dot dash dash dot dot). Values out of range
// give morse_none.
uint8_t morse_tree(int level, int code)
{
  if (level < 1 || level > 6 || code < 0 || code >= (1 << level)) return no;
  return levels[level][code];
}

static bool is_element(uint8_t t) { return t == part_dot || t == part_dash; }
static bool is_separator(uint8_t t) { return t == part_space || t == part_wordsep; }

// ---- characters from the list ---------------------------------------------------------

void store_character(int length, int len_sum, int code)
{
  // A run of more than six elements is still replaced, by morse_none, but is not counted as a
  // look-up. The length must be at least 1, with cw_ptr on the part just after the run.
  uint8_t ch = no;
  if (length <= 6) {
    ch = morse_tree(length, code);
    character_count++;
  }
  int i = cw_ptr;
  const int k = i - length;
  if (k < 0 || i > cw_parts_count) return;
  // Every table value is below 252, so a word separator turns into a blank once a stored character
  // stands before it.
  if (k >= 2 && cw_parts[k - 1].type == part_wordsep && cw_parts[k - 2].type <= 251) cw_parts[k - 1].type = part_blank;
  cw_parts[k].type = ch;
  // Only type and len are rewritten; the character keeps the position and gap mark of the run's
  // first element.
  cw_parts[k].len = len_sum;
  cw_ptr = k;
  // A plain space goes away with the run it ended, while a word separator stays. With elements at
  // 1 and 2 and a space at 3, the character lands at 1 and part 4 moves down to 2.
  if (i < cw_parts_count && cw_parts[i].type == part_space) i++;
  const int moved = std::max(0, cw_parts_count - i);
  std::memmove(cw_parts + k + 1, cw_parts + i, size_t(moved) * sizeof(cw_part));
  if (moved > 0) cw_parts[k + 1].sep = ring_distance(cw_parts[k].mid, cw_parts[k + 1].mid);
  cw_parts_count = k + 1 + moved;
}

// One forward pass gathers code, length and summed len of the current run. A run is stored only if
// a part that is no element came before it and no gap lies inside it; otherwise elements may be
// missing. Storing shrinks the list, so the loop must reread cw_parts_count.
void decode_all_characters()
{
  character_count = 0;
  cw_ptr = 1;
  if (cw_parts_count < 2) return;
  bool usable = false;
  int length = 0, len_sum = 0, code = 0, first = -1;
  for (int i = 1; i < cw_parts_count; i++) {
    if (cw_parts[i].unk != 0) {
      // The gap lies in front of this part. If the part is itself a separator, the last branch
      // sets usable again, so the next run starts clean.
      usable = false;
    } else if (is_separator(cw_parts[i].type) && usable && length > 0) {
      cw_ptr = i;
      store_character(length, len_sum, code);
      // Go back to the character just stored. It is no element, so the code below clears the run,
      // and the next turn sees the part that moved up behind it.
      i = cw_ptr;
      if (first < 0) first = i;
    }
    const cw_part& c = cw_parts[i];
    if (is_element(c.type)) {
      code = 2 * code + (c.type == part_dash ? 1 : 0);
      length++;
      len_sum += c.len;
    } else {
      usable = true;
      length = len_sum = code = 0;
    }
  }
  // The run before the first stored character had no certain start, and the loop never visits part
  // 0. It is decoded last because storing it shifts the parts after it.
  if (first > 0) detect_previous_character(first - 1);
}

// Walks back over the elements before the separator. An element with a gap in front ends the walk
// but still belongs to the run, since the gap lies before it. An empty run leaves the list as it
// is.
void detect_previous_character(int index)
{
  if (index <= 0) {
    tvkerr(674421);
    return;
  }
  if (index >= cw_parts_count || !is_separator(cw_parts[index].type)) {
    tvkerr(674422);
    return;
  }
  int k = index;
  while (k - 1 >= 0 && is_element(cw_parts[k - 1].type)) {
    k--;
    if (cw_parts[k].unk != 0 || k == 0) break;
  }
  const int length = index - k;
  if (length == 0) return;
  int code = 0, len_sum = 0;
  for (int i = k; i < index; i++) {
    code = 2 * code + (cw_parts[i].type == part_dash ? 1 : 0);
    len_sum += cw_parts[i].len;
  }
  cw_ptr = index;
  store_character(length, len_sum, code);
}

// ---- guesses that must make a character ------------------------------------------------

static bool valid_extended(int code, int length, int bits, int count)
{
  // bits holds the later elements with the first one in bit 0, so they can be shifted onto code in
  // time order. Code 2 (dash dot) with bits 1 and count 2 becomes 5, then 10, which is C at level
  // 4. A prefix is refused because the joined run is already complete.
  const int level = length + count;
  if (level > 6 || level < 1) return false;
  for (int i = 0; i < count; i++) code = 2 * code + ((bits >> i) & 1);
  const uint8_t c = morse_tree(level, code);
  return c != no && c != pre;
}

bool valid_morse_guess(int code, int length, int bits, int count) { return valid_extended(code, length, bits, count); }
bool valid_morse_guess_dot(int code, int length, int bits, int count)
{
  return valid_extended(2 * code, length + 1, bits, count);
}
bool valid_morse_guess_dash(int code, int length, int bits, int count)
{
  return valid_extended(2 * code + 1, length + 1, bits, count);
}
bool valid_morse_guess_2dots(int code, int length, int bits, int count)
{
  return valid_extended(4 * code, length + 2, bits, count);
}

// ---- matched-signal records --------------------------------------------------------------

static void put_record(float position, const float* a, float power, int weight)
{
  if (msig_count >= msig_capacity) return;
  msig_record& r = msig[msig_count++];
  r.position = ring_position(position);
  r.amplitude[0] = a ? a[0] : 0.0f;
  r.amplitude[1] = a ? a[1] : 0.0f;
  r.power = power;
  r.weight = weight;
}

// One dot slot measured at x: its amplitude, power and weight 0.
static void measure(float x, msig_record* r)
{
  wb_investigate_region(x, 1);
  r->position = ring_position(x);
  r->amplitude[0] = slot_amplitude[0][0];
  r->amplitude[1] = slot_amplitude[0][1];
  r->power = slot_amplitude[0][0] * slot_amplitude[0][0] + slot_amplitude[0][1] * slot_amplitude[0][1];
  r->weight = 0;
}

static void put_measured(float x)
{
  if (msig_count >= msig_capacity) return;
  measure(x, &msig[msig_count++]);
}

// Gives one record per dot unit, with the key-up after a mark included: two for a dot or space,
// four for a dash or word separator. Other types are an error, so the list must not hold
// characters here yet.
void add_part_msig(int index)
{
  const cw_part& c = cw_parts[index];
  const float P = cwbit_pts;
  switch (c.type) {
    case part_dot:
      put_record(c.mid, c.raw, c.raw[0] * c.raw[0] + c.raw[1] * c.raw[1], 1);
      put_measured(c.mid + P);
      break;
    case part_dash:
      // The centre record stands for the whole dash. Its neighbours carry no power, so they add no
      // noise but still count in the mean.
      put_record(c.mid - P, nullptr, 0, 0);
      put_record(c.mid, c.raw, c.raw[0] * c.raw[0] + c.raw[1] * c.raw[1], 3);
      put_record(c.mid + P, nullptr, 0, 0);
      put_measured(c.mid + 2 * P);
      break;
    case part_space:
      put_measured(c.mid);
      put_measured(c.mid + P);
      break;
    case part_wordsep:
      wb_investigate_region(c.mid, 3);
      for (int i = 0; i < 3; i++) {
        const float* a = slot_amplitude[i];
        put_record(c.mid + float(i - 1) * P, a, a[0] * a[0] + a[1] * a[1], 0);
      }
      put_measured(c.mid + 2 * P);
      break;
    default: tvkerr(874529); break;
  }
}

void fill_low_guesses()
{
  // Goes back until more than 9 units are covered, then adds forward to keep time order. Lengths
  // 2, 4, 2, 4 sum to 2, 6, 8, 12, and the fourth part is still included. A gap ends the walk
  // early.
  int k = cw_ptr, passed = 0;
  while (k > 0 && cw_parts[k].unk == 0 && passed <= 9) {
    passed += cw_parts[k].len;
    if (passed > 9) break;
    k--;
  }
  for (int i = k; i <= cw_ptr; i++) add_part_msig(i);
}

void fill_high_guesses()
{
  const int h = cw_ptr + 1;
  if (h >= cw_parts_count || cw_parts[h].unk == 0) {
    tvkerr(8835263);
    return;
  }
  // Part h carries the gap mark that the loop below stops at, so it is added on its own, outside
  // the count of 9 units.
  add_part_msig(h);
  int passed = 0;
  for (int i = h + 1; i < cw_parts_count && cw_parts[i].unk == 0; i++) {
    if (passed > 9) break;
    add_part_msig(i);
    passed += cw_parts[i].len;
  }
}

// Fits a cubic in time to the complex amplitudes of the marked records and divides the curve's
// size by the misfit plus the power found where key-up is expected. A guess scores well when its
// marks lie on a smooth curve and its pauses are quiet.
float fit_msig()
{
  if (msig_count < 2) return 0;
  const float B = float(baseband_size);
  float s = msig[msig_count - 1].position - msig[0].position;
  // The ring end may lie inside the span: in a ring of 1024, from 1000 to 40 is -960, which
  // becomes 64.
  if (s < 0) s += B;
  const float c = ring_position(msig[0].position + s / 2);
  // Scaling by f brings the columns closer in size. For s = 32, f is 4 and the terms at the edge
  // are 4, 16, 256 and 1024 instead of 1, 16, 256 and 4096.
  const float f = std::sqrt(s / 2);
  if (!(f > 0)) return 0;
  auto offset = [&](float x) {
    float o = x - c;
    if (o < -float(baseband_size / 2)) o += B;
    if (o > float(baseband_size / 2)) o -= B;
    return o;
  };
  std::vector<int> used;
  for (int i = 0; i < msig_count; i++)
    if (msig[i].weight > 0) used.push_back(i);
  const int n = int(used.size());
  // Four terms need at least four equations; fewer score nothing.
  if (n < 4) return 0;
  std::vector<float> basis(size_t(4 * n)), data(size_t(2 * n));
  for (int j = 0; j < n; j++) {
    const msig_record& r = msig[used[size_t(j)]];
    const float w = float(r.weight), o = offset(r.position);
    // Basis and data carry the same weight, so a dash pulls harder on the curve while the
    // coefficients still give unweighted amplitudes.
    basis[size_t(j)] = w * f;
    basis[size_t(n + j)] = w * o;
    basis[size_t(2 * n + j)] = w * o * o;
    basis[size_t(3 * n + j)] = w * o * o * o / f;
    data[size_t(2 * j)] = w * r.amplitude[0];
    data[size_t(2 * j + 1)] = w * r.amplitude[1];
  }
  fit_points = n;
  fit_terms = 4;
  // Both vectors are local, so these pointers hold only until this function returns.
  fit_basis = basis.data();
  fit_data = data.data();
  if (lsq_fit_complex() != 0) return 0;
  const float* a = fit_coefficients;
  auto model = [&](float o, float* z) {
    const float t[4] = {f, o, o * o, o * o * o / f};
    z[0] = z[1] = 0;
    for (int k = 0; k < 4; k++) {
      z[0] += a[2 * k] * t[k];
      z[1] += a[2 * k + 1] * t[k];
    }
  };
  double sw = 0, swm = 0, noise = 0;
  for (int i = 0; i < msig_count; i++) {
    const msig_record& r = msig[i];
    if (r.weight > 0) {
      float z[2];
      model(offset(r.position), z);
      const double w = r.weight;
      sw += w;
      swm += w * (double(z[0]) * z[0] + double(z[1]) * z[1]);
      const double dr = z[0] - r.amplitude[0], di = z[1] - r.amplitude[1];
      // A dash centre's misfit counts 27 times, a dot's once.
      noise += w * w * w * (dr * dr + di * di);
    } else if (r.weight == 0) {
      noise += r.power;
    }
  }
  // msig_count includes the slots of weight -1, so the divisor is the same for all guesses on one
  // gap and their scores can be compared.
  const double S = std::sqrt(swm / sw), N = std::sqrt(noise / msig_count);
  if (!(N > 0) || !std::isfinite(S / N)) return 0;
  return float(S / N);
}

// ---- the gap guesses ---------------------------------------------------------------------

namespace {

// The allowed low and high guesses and pairs for one gap.
struct guess_rules {
  // Low guesses at the gap's start: 0 nothing, 1 space and dot, 2 dot, 3 two dots, 4 dash, 5 space
  // and dash, 6 dot and dash. High guesses at its end: 0 nothing, 1 dot and space, 2 dot, 3 two
  // dots, 4 dash.
  bool low[7], high[5], pair[7][5];
};

// Strikes out guesses that would make a neighbouring run too long or lead to no table entry, then
// pairs that do not fit together. code and ch are the runs before and after the gap.
guess_rules allowed_guesses(int n, int code, int m, int ch, int hbits, int g, bool* skip)
{
  guess_rules r;
  for (bool& b : r.low) b = true;
  for (bool& b : r.high) b = true;
  auto T5 = [](int c) { return morse_tree(5, c); };
  auto T6 = [](int c) { return morse_tree(6, c); };
  if (n == 6) r.low[2] = r.low[3] = r.low[4] = r.low[6] = false;
  if (n == 5) {
    r.low[3] = r.low[6] = false;
    // A prefix cannot end here, so guesses that start with a pause are out. For code 25, entry 50
    // is empty and 51 is the comma, which leaves only low 4, the dash.
    if (T5(code) == pre) r.low[0] = r.low[1] = r.low[5] = false;
    if (T6(2 * code) == no) r.low[2] = false;
    if (T6(2 * code + 1) == no) r.low[4] = false;
  }
  if (n == 4) {
    if (T5(2 * code) == no) r.low[2] = false;
    if (T6(4 * code) == no) r.low[3] = false;
    if (T5(2 * code + 1) == no) r.low[4] = false;
    if (T6(4 * code + 1) == no) r.low[6] = false;
  }
  *skip = false;
  if (m == 6) {
    if (T6(ch) == no) *skip = true;
    r.high[2] = r.high[3] = r.high[4] = false;
  }
  if (m == 5) {
    r.high[3] = false;
    // Dots in front leave the number unchanged and only raise the level. For ch 12, level 5 is
    // empty, level 6 gives ? and entry 44 is empty, so high 2, one dot, is all that remains.
    if (T5(ch) == no) r.high[0] = r.high[1] = false;
    if (T6(ch) == no) r.high[2] = false;
    if (T6(32 + ch) == no) r.high[4] = false;
  }
  if (m == 4 && T6(ch) == no) r.high[3] = false;
  for (int l = 0; l < 7; l++)
    for (int h = 0; h < 5; h++) r.pair[l][h] = r.low[l] && r.high[h];
  if (g == 6) {
    // With six slots, slot 2 is also g - 4, so both sides describe the same marks and must agree:
    // low 1 with high 1 is space, one dot, space. The three pairs tested below leave no pause, so
    // both runs and the guess must form one character.
    bool keep[7][5] = {};
    const int kept[][2] = {{0, 0}, {0, 2}, {1, 1}, {1, 3}, {2, 0}, {2, 2}, {3, 1}, {4, 1}, {5, 4}};
    for (auto& p : kept) keep[p[0]][p[1]] = true;
    keep[3][3] = valid_morse_guess_2dots(2 * code, n + 1, hbits, m);
    keep[4][3] = valid_morse_guess_dot(2 * code + 1, n + 1, hbits, m);
    keep[6][4] = valid_morse_guess(4 * code + 1, n + 2, hbits, m);
    for (int l = 0; l < 7; l++)
      for (int h = 0; h < 5; h++) r.pair[l][h] = r.pair[l][h] && keep[l][h];
  }
  if (g == 8) {
    // Low 5 and 6 mark only slots 2 and 3 of their dash. Its last slot, 4, is g - 4 and comes from
    // high 1 or 3.
    for (int l : {5, 6})
      for (int h : {0, 2, 4}) r.pair[l][h] = false;
    // Four dots join the runs: a dash on each side gives 1, 4, 16, then 33, the hyphen at level 6.
    r.pair[3][3] = r.pair[3][3] && valid_morse_guess_2dots(4 * code, n + 2, hbits, m);
    r.pair[3][4] = r.pair[3][4] && valid_morse_guess_dash(4 * code, n + 2, hbits, m);
    r.pair[4][3] = r.pair[4][3] && valid_morse_guess_2dots(2 * code + 1, n + 1, hbits, m);
    r.pair[4][4] = r.pair[4][4] && valid_morse_guess_dash(2 * code + 1, n + 1, hbits, m);
    r.pair[6][3] = r.pair[6][3] && valid_morse_guess_dot(4 * code + 1, n + 2, hbits, m);
  }
  return r;
}

struct gap_slots {
  int base, g;
  // Scoring overwrites the slots in msig, so the measured values are kept here to restore them and
  // to place the inserted parts.
  msig_record measured[16];
  float dash1[2], dash3[2], dash_high[2];
  msig_record& slot(int k) { return msig[base + k]; }
};

void slot_on(gap_slots& s, int k) { s.slot(k).weight = 1; }

void slot_dash(gap_slots& s, int centre, const float* amplitude)
{
  // Same layout as a dash in add_part_msig, so guessed and received dashes weigh alike in the fit.
  for (int k : {centre - 1, centre + 1}) {
    msig_record& r = s.slot(k);
    r.amplitude[0] = r.amplitude[1] = r.power = 0;
    r.weight = 0;
  }
  msig_record& r = s.slot(centre);
  r.amplitude[0] = amplitude[0];
  r.amplitude[1] = amplitude[1];
  r.weight = 3;
}

void score_low(gap_slots& s, int l)
{
  switch (l) {
    case 1: slot_on(s, 2); break;
    case 2: slot_on(s, 0); break;
    case 3: slot_on(s, 0), slot_on(s, 2); break;
    case 4: slot_dash(s, 1, s.dash1); break;
    case 5: slot_on(s, 2), slot_on(s, 3); break;
    case 6: slot_on(s, 0), slot_on(s, 2), slot_on(s, 3); break;
  }
}

// Must run after score_low: with g = 6, low 5 marks slots 2 and 3, and high 4 then turns slots 2
// to 4 into one dash.
void score_high(gap_slots& s, int h)
{
  const int g = s.g;
  switch (h) {
    case 1: slot_on(s, g - 4); break;
    case 2: slot_on(s, g - 2); break;
    case 3: slot_on(s, g - 4), slot_on(s, g - 2); break;
    case 4: slot_dash(s, g - 3, s.dash_high); break;
  }
}

// A part inserted at slot k before part h, in time order.
void insert_at_slot(gap_slots& s, uint8_t type, int k, const float* amplitude)
{
  const msig_record& r = s.measured[k];
  // insert_part takes its position and amplitudes from these globals. A dot uses its slot's
  // measured amplitude, a dash the one passed in, and a separator zero.
  match_position = r.position;
  const float* a = amplitude ? amplitude : (type == part_dot ? r.amplitude : nullptr);
  match_amplitude[0] = raw_amplitude[0] = a ? a[0] : 0.0f;
  match_amplitude[1] = raw_amplitude[1] = a ? a[1] : 0.0f;
  insert_part(type);
  // Keeps cw_ptr on part h, so calls must come in slot order.
  cw_ptr++;
}

int insert_pair(gap_slots& s, int l, int h)
{
  const int g = s.g, before = cw_parts_count;
  // With g = 8, low 5 or 6 and a high guess with a dot at slot g - 4 make
  // one dash over slots 2 to 4.
  const bool joined = g == 8 && (l == 5 || l == 6) && (h == 1 || h == 3);
  switch (l) {
    case 0: insert_at_slot(s, part_wordsep, 1, nullptr); break;
    case 1:
      insert_at_slot(s, part_space, 0, nullptr);
      insert_at_slot(s, part_dot, 2, nullptr);
      break;
    case 2:
      insert_at_slot(s, part_dot, 0, nullptr);
      insert_at_slot(s, part_space, 2, nullptr);
      break;
    case 3:
      insert_at_slot(s, part_dot, 0, nullptr);
      insert_at_slot(s, part_dot, 2, nullptr);
      break;
    case 4: insert_at_slot(s, part_dash, 1, s.dash1); break;
    case 5:
      insert_at_slot(s, part_space, 0, nullptr);
      // When not joined, with g = 6, the dash is left to high guess 4.
      if (joined) insert_at_slot(s, part_dash, 3, s.dash3);
      break;
    case 6:
      insert_at_slot(s, part_dot, 0, nullptr);
      if (joined) insert_at_slot(s, part_dash, 3, s.dash3);
      break;
    default: tvkerr(634293); return 0;
  }
  switch (h) {
    case 0:
      if (g == 8)
        insert_at_slot(s, part_wordsep, g - 3, nullptr);
      else
        insert_at_slot(s, part_space, g - 2, nullptr);
      break;
    case 1:
      // With g = 6 this slot is slot 2, already filled by the low guess, so only the space is
      // added.
      if (g == 8 && !joined) insert_at_slot(s, part_dot, g - 4, nullptr);
      insert_at_slot(s, part_space, g - 2, nullptr);
      break;
    case 2:
      if (g == 8) insert_at_slot(s, part_space, g - 4, nullptr);
      insert_at_slot(s, part_dot, g - 2, nullptr);
      break;
    case 3:
      if (g == 8 && !joined) insert_at_slot(s, part_dot, g - 4, nullptr);
      insert_at_slot(s, part_dot, g - 2, nullptr);
      break;
    case 4: insert_at_slot(s, part_dash, g - 3, s.dash_high); break;
    default: tvkerr(634294); return 0;
  }
  return cw_parts_count - before;
}

}  // namespace

// Each turn finds the last separator before a gap, reads the run on either side, and scores the
// allowed pairs. Gaps that do not qualify are passed over by moving cw_ptr to h, so the scan
// always advances.
int char_guesses()
{
  cw_ptr = 0;
  int inserted = 0;
  const float P = cwbit_pts;
  for (int passes = 0; passes < 100000 && !cw_halted(); passes++) {
    while (cw_ptr < cw_parts_count && !is_separator(cw_parts[cw_ptr].type)) cw_ptr++;
    if (cw_ptr >= cw_parts_count) break;
    int h = cw_ptr + 1;
    while (h < cw_parts_count && cw_parts[h].unk == 0) {
      if (is_separator(cw_parts[h].type)) cw_ptr = h;
      h++;
    }
    if (h >= cw_parts_count - 1) break;
    const int n = h - cw_ptr - 1;
    int code = 0;
    for (int i = cw_ptr + 1; i < h; i++) code = 2 * code + (cw_parts[i].type == part_dash ? 1 : 0);
    const int g = cw_parts[h].unk;
    // A gap right after a separator has no low character to go by.
    if (n < 1 || n > 6 || morse_tree(n, code) == morse_none || g < 5 || g > 15 || is_separator(cw_parts[h].type)) {
      cw_ptr = h;
      continue;
    }
    // The high character: from h to the next separator, no gap inside.
    int e = h + 1;
    while (e < cw_parts_count && !is_separator(cw_parts[e].type) && cw_parts[e].unk == 0) e++;
    if (e >= cw_parts_count || !is_separator(cw_parts[e].type) || cw_parts[e].unk != 0) {
      cw_ptr = h;
      continue;
    }
    const int m = e - h;
    int ch = 0, hbits = 0;
    for (int i = h; i < e; i++) {
      const int dash = cw_parts[i].type == part_dash ? 1 : 0;
      ch = 2 * ch + dash;
      // ch has the first element on top for table look-ups; hbits has it in bit 0 for
      // valid_extended. Dash dot gives ch 2 and hbits 1.
      hbits |= dash << (i - h);
    }
    bool ok = true;
    for (int i = h; i < e; i++) ok = ok && is_element(cw_parts[i].type);
    if (m > 6 || !ok) {
      cw_ptr = h;
      continue;
    }
    bool skip;
    const guess_rules rules = allowed_guesses(n, code, m, ch, hbits, g, &skip);
    if (skip) {
      cw_ptr = h;
      continue;
    }
    msig_count = 0;
    // Both fill functions work from this position: the low side ends at h - 1, the high side
    // starts at h.
    cw_ptr = h - 1;
    fill_low_guesses();
    if (error_number.load() != 0) return inserted;
    gap_slots s;
    s.base = msig_count;
    s.g = g;
    if (msig_count + g >= msig_capacity) {
      cw_ptr = h;
      continue;
    }
    const float low_end = msig_count > 0 ? msig[msig_count - 1].position : cw_parts[h - 1].mid;
    // Reserve the gap's slots before the high side is added, so that msig stays in time order.
    msig_count += g;
    const int high_first = msig_count;
    fill_high_guesses();
    if (error_number.load() != 0) return inserted;
    const float high_start = msig_count > high_first ? msig[high_first].position : cw_parts[h].mid;
    // The last slot is the key-up just before h. It is measured first because the later slots
    // count back from it, and it keeps weight 0 for every guess.
    measure(high_start - P, &s.slot(g - 1));
    for (int k = 0; k < g - 1; k++) {
      // Counting from the nearer end keeps a timing error from building up across the gap.
      const float x = k < g / 2 ? low_end + float(k + 1) * P : s.slot(g - 1).position - float(g - 1 - k) * P;
      measure(x, &s.slot(k));
      s.measured[k] = s.slot(k);
      s.slot(k).weight = -1;
    }
    s.measured[g - 1] = s.slot(g - 1);
    auto dash_at = [&](int k, float* out) {
      wb_investigate_region(s.measured[k].position, -5);
      out[0] = dash_amplitude[0];
      out[1] = dash_amplitude[1];
    };
    dash_at(1, s.dash1);
    dash_at(3, s.dash3);
    dash_at(g - 3, s.dash_high);
    float best = 0;
    int mlg = -1, mhg = -1;
    for (int l = 0; l < 7; l++)
      for (int hg = 0; hg < 5; hg++) {
        if (!rules.pair[l][hg]) continue;
        for (int k = 0; k < g - 1; k++) s.slot(k).weight = -1;
        // Undo the previous guess near both ends. Slots between stay at -1 and are ignored: with g
        // = 12 those are 4 to 7.
        for (int k : {0, 1, 2, 3, g - 4, g - 3, g - 2}) {
          s.slot(k) = s.measured[k];
          s.slot(k).weight = 0;
        }
        score_low(s, l);
        score_high(s, hg);
        const float score = fit_msig();
        // A score of 0 means no fit, so if nothing scores higher the gap stays unfilled.
        if (score > best) {
          best = score;
          mlg = l;
          mhg = hg;
        }
      }
    cw_ptr = h;
    if (mlg >= 0) inserted += insert_pair(s, mlg, mhg);
    if (cw_halted()) return inserted;
  }
  // The next cw_decode_step then calls cw_decode_stop_mark; the early returns above do not set
  // this state.
  cw_state = 99;
  return inserted;
}
