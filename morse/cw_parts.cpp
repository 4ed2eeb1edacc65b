// The decoder's list of parts and the decoding states that extend it with
// further dashes, fill its short gaps with guessed dots and separators,
// refine the speed and hand the characters on.
#include "morse/cw_parts.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "frame/screen.h"
#include "frame/threads.h"
#include "graphs/baseband_buffers.h"
#include "graphs/graph_setup.h"
#include "morse/cw_acquisition.h"
#include "morse/cw_characters.h"
#include "morse/cw_decoder.h"
#include "rxchain/baseband.h"

// Keeps the Morse elements found in the signal in one array along the baseband ring, each record
// holding its centre and the distance from the one before. An insertion takes its data from shared
// globals: match_position, match_amplitude and raw_amplitude give the content, cw_ptr the place.
// The state functions collect dashes, fill the gaps by correlating the ring with dot and dash
// waveforms, and refit the dot length cwbit_pts. A broken or full list ends in cw_fail, so callers
// test cw_halted before they go on.
const int part_type_len[4] = {4, 2, 2, 4};
cw_part* cw_parts;
int cw_parts_capacity;
int cw_parts_count;
int cw_ptr;
int trace_word;
float* trace_sh1;
float* trace_sh2;
float slot_amplitude[5][2];
float slot_power[5];
float dash_amplitude[2];
float dash_power;

// The index runs backwards from 255, so a dash, 252, reads entry 3 and gives 4. Characters give 0,
// a length check_parts_list refuses, so insert_part suits only the four element types.
int part_len_of(uint8_t type) { return type >= part_dash ? part_type_len[255 - type] : 0; }

static float norm2(const float* z) { return z[0] * z[0] + z[1] * z[1]; }

int part_gap(float sep, int len_before, int len, bool keep_negative)
{
  // Taking half of each part's length from the centre distance leaves the free gap. Two dashes 720
  // samples apart at 100 samples per dot give 7.2 - 4 = 3.2.
  const float v = sep / cwbit_pts - float(len_before + len) / 2;
  if (!std::isfinite(v)) return 0;
  if (v < 0 && !keep_negative) return 0;
  // Even, rounded toward minus infinity's even neighbour for a negative v
  // (two's complement with the lowest bit cleared).
  const int r = int(std::trunc(std::clamp(v, -1e6f, 1e6f))) & ~1;
  // An excess above 1 goes up to the next even gap: 3.2 starts from r = 2 and gives 4, while
  // exactly 3 stays at 2. An overlap of -1.5 gives -2, stored as 254.
  const int g = v - float(r) > 1 ? r + 2 : r;
  return keep_negative ? (g & 0xff) : std::min(g, 255);
}

// ---- the list ---------------------------------------------------------------------

int check_parts_list(int check_separations)
{
  const float B = float(baseband_size);
  for (int i = 0; i < cw_parts_count; i++) {
    const cw_part& c = cw_parts[i];
    bool bad = c.len == 0 || !std::isfinite(c.mid) || !std::isfinite(c.sep);
    if (!bad && check_separations && i > 0) {
      const float d = ring_distance(cw_parts[i - 1].mid, c.mid);
      // The stored distance must agree with the centres to one ten-millionth of the ring size, so
      // code that moves a mid has to recompute sep for that part and for the one after it.
      bad = d > B - B / 8 || std::fabs(d - c.sep) / B > 1e-7f;
    }
    if (bad) {
      // A list the signal has broken: the decoder restarts its region.
      cw_fail();
      return -1;
    }
  }
  return 0;
}

void insert_part(uint8_t type)
{
  if (cw_halted() || cw_parts == nullptr) return;
  if (check_parts_list(1) != 0) return;
  // A region with more parts than the list holds cannot be decoded.
  if (cw_parts_count >= cw_parts_capacity) {
    cw_fail();
    return;
  }
  const int i = std::clamp(cw_ptr, 0, cw_parts_count);
  const float before = i > 0 ? cw_parts[i - 1].mid : float(region_start);
  const float sep = ring_distance(before, match_position);
  std::memmove(cw_parts + i + 1, cw_parts + i, size_t(cw_parts_count - i) * sizeof(cw_part));
  cw_part& c = cw_parts[i];
  c.type = type;
  c.len = part_len_of(type);
  c.mid = match_position;
  c.coh[0] = match_amplitude[0];
  c.coh[1] = match_amplitude[1];
  // Two zeros mean that the caller has no raw amplitude, and it is derived from coh and the
  // carrier. The result stays in raw_amplitude, so the next insertion would reuse it unless it is
  // set again, as insert_guess does.
  if (raw_amplitude[0] == 0 && raw_amplitude[1] == 0) {
    float carrier[2];
    const int k = int(match_position + 0.5f) & baseband_mask;
    carrier[0] = baseband_carrier[2 * k];
    carrier[1] = baseband_carrier[2 * k + 1];
    // coh x conj(carrier)
    raw_amplitude[0] = c.coh[0] * carrier[0] + c.coh[1] * carrier[1];
    raw_amplitude[1] = c.coh[1] * carrier[0] - c.coh[0] * carrier[1];
  }
  c.raw[0] = raw_amplitude[0];
  c.raw[1] = raw_amplitude[1];
  c.sep = sep;
  c.unk = uint8_t(part_gap(sep, i > 0 ? cw_parts[i - 1].len : 0, c.len, true));
  c.tmp = 0;
  cw_parts_count++;
  if (i + 1 < cw_parts_count) {
    cw_part& n = cw_parts[i + 1];
    n.sep = ring_distance(c.mid, n.mid);
    n.unk = uint8_t(part_gap(n.sep, c.len, n.len, false));
  }
  check_parts_list(1);
}

void remove_part()
{
  if (cw_ptr < 0 || cw_ptr >= cw_parts_count) return;
  const cw_part& c = cw_parts[cw_ptr];
  // The trace is cleared before the move, because c refers to the slot that the next part then
  // overwrites.
  if (trace_det != nullptr) {
    int k = int(float(baseband_size) + c.mid - float(match_length / 2)) & baseband_mask;
    for (int i = 0; i <= match_length; i++, k = (k + 1) & baseband_mask) trace_det[2 * k] = trace_det[2 * k + 1] = 0;
  }
  std::memmove(cw_parts + cw_ptr, cw_parts + cw_ptr + 1, size_t(cw_parts_count - cw_ptr - 1) * sizeof(cw_part));
  cw_parts_count--;
  if (cw_ptr > 0 && cw_ptr < cw_parts_count)
    cw_parts[cw_ptr].sep = ring_distance(cw_parts[cw_ptr - 1].mid, cw_parts[cw_ptr].mid);
}

void update_keying_runs()
{
  const int mask = baseband_mask, e = cw_lookback_start;
  int k = run_position & mask, last = -1;
  const int agc_per = bg.agc_flag == 2 ? 2 : 1;
  while (k != e) {
    // Runs are signed lengths that continue from the sample before: above, above, below the AGC
    // level counts 1, 2, -1.
    const int32_t p = keying_runs[(k - 1) & mask];
    if (baseband_power[k] > agc_level[agc_per * k])
      keying_runs[k] = p > 0 ? p + 1 : 1;
    else
      keying_runs[k] = p < 0 ? p - 1 : -1;
    last = k;
    k = (k + 1) & mask;
  }
  if (last < 0) return;
  const int32_t v = keying_runs[last];
  // An unfinished run above the level is counted again from its start on the next call: with last
  // = 100 and a run of 3, samples 98 to 100, run_position becomes 97.
  run_position = v > 0 ? (last - v) & mask : last;
}

void stop_cw_decode(int index)
{
  cw_state = 99;
  trace_word = index;
}

void find_leading_dashes()
{
  cw_ptr = 1;
  if (cw_parts_count < 2 || cw_parts[0].type != part_dash || cw_parts[1].type != part_dash) return;
  int i = 2;
  while (i < cw_parts_count && cw_parts[i].type == part_dash && cw_parts[i - 1].type == part_dash) i++;
  cw_ptr = i;
}

void decoded_cwspeed()
{
  if (cw_parts_count < 2) return;
  double sum_um = 0, sum_uu = 0, units = 0, measured = 0;
  auto close_chain = [&] {
    sum_um += units * measured;
    sum_uu += units * units;
    units = measured = 0;
  };
  for (int i = 1; i < cw_parts_count; i++) {
    const cw_part &p = cw_parts[i - 1], &c = cw_parts[i];
    const float v = c.sep / cwbit_pts - float(p.len + c.len) / 2;
    const int r = v < 0 ? 0 : part_gap(c.sep, p.len, c.len, false);
    // A pair joins the chain when its gap is at most 8 dots and less than half a dot from an even
    // number. Overlaps join too, with a gap of 0; other pairs end the chain.
    if (v < 0 || (r <= 8 && std::fabs(v - float(r)) < 0.5f)) {
      units += float(p.len + c.len) / 2 + float(r);
      measured += c.sep;
    } else {
      close_chain();
      i++;  // the part after it starts the next chain
    }
  }
  // The last chain is still open here. The speed is the least-squares slope through zero, so long
  // chains weigh more: 6 dots in 606 samples and 12 dots in 1188 give (3636 + 14256) / 180 = 99.4
  // samples per dot.
  close_chain();
  // Without a chain the speed stays as it was.
  if (sum_uu > 0 && sum_um > 0) cwbit_pts = float(sum_um / sum_uu);
  for (int i = 1; i < cw_parts_count; i++)
    cw_parts[i].unk = uint8_t(part_gap(cw_parts[i].sep, cw_parts[i - 1].len, cw_parts[i].len, false));
  const float d = std::trunc(ring_distance(float(region_start), cw_parts[0].mid));
  // The first gap counts from region_start and, unlike part_gap's results, may be odd: 500 samples
  // at 100 per dot before a dash give 5 - 2 = 3.
  cw_parts[0].unk = uint8_t(std::clamp(int(d / cwbit_pts - float(cw_parts[0].len) / 2), 0, 255));
}

// ---- the region investigation ---------------------------------------------------------

// Correlates the Wide ring from window start s with a waveform over its
// range; the mean power of the samples used.
static void correlate_window(float s, const float* wave, int first, int end, float* a, float* power,
                             bool trace)
{
  double re = 0, im = 0, p = 0;
  for (int j = first; j < end; j++) {
    float z[2];
    ring_sample(baseband_wide, s + float(j), z);
    const float* t = wave + 2 * j;
    re += double(z[0]) * t[0] + double(z[1]) * t[1];
    im += double(z[0]) * t[1] - double(z[1]) * t[0];
    p += double(z[0]) * z[0] + double(z[1]) * z[1];
    if (trace && trace_sh1 != nullptr) {
      const int k = int(ring_position(s + float(j))) & baseband_mask;
      trace_sh1[2 * k] = t[0] * 1e11f;
      trace_sh1[2 * k + 1] = t[1] * 1e11f;
      trace_sh2[2 * k] = z[0];
      trace_sh2[2 * k + 1] = z[1];
    }
  }
  a[0] = float(re);
  a[1] = float(im);
  *power = end > first ? float(p / double(end - first)) : 0.0f;
}

void wb_investigate_region(float position, int slot_count)
{
  const float P = cwbit_pts;
  if (slot_count > 0) {
    const int n = std::min(slot_count, 5);
    // Slots are one dot apart and centred on position: 5 slots lie at -2 to +2 dots, 3 slots at -1
    // to +1. The results stay in globals until the next call overwrites them.
    const float s0 = position - float(dot_sizhalf) - float(slot_count / 2) * P;
    for (int i = 0; i < n; i++)
      correlate_window(s0 + float(i) * P, dot_waveform, dot_first, dot_end, slot_amplitude[i], &slot_power[i],
                       trace_word == 9);
  }
  if (slot_count == 5 || slot_count == -5)
    correlate_window(position - float(dash_sizhalf), dash_template, dash_first, dash_end, dash_amplitude,
                     &dash_power, false);
}

// Magnitude and phase average of two amplitudes, with weights.
static void blend(const float* a, const float* b, float wa, float* out)
{
  float pa = std::atan2(a[1], a[0]), pb = std::atan2(b[1], b[0]);
  // The phases are brought within half a turn of each other before averaging. Otherwise 3.0 and
  // -3.0 would average to 0, the opposite direction, instead of about 3.14.
  if (pa - pb > float(M_PI)) pb += 2 * float(M_PI);
  if (pb - pa > float(M_PI)) pa += 2 * float(M_PI);
  const float m = wa * std::sqrt(norm2(a)) + (1 - wa) * std::sqrt(norm2(b));
  const float ph = wa * pa + (1 - wa) * pb;
  out[0] = m * std::cos(ph);
  out[1] = m * std::sin(ph);
}

static float diff2(const float* a, const float* b)
{
  const float r = a[0] - b[0], i = a[1] - b[1];
  return r * r + i * i;
}

// Inserts a part at position x with the raw amplitude a (null: 0).
static void insert_guess(uint8_t type, float x, const float* a)
{
  match_position = ring_position(x);
  raw_amplitude[0] = a ? a[0] : 0.0f;
  raw_amplitude[1] = a ? a[1] : 0.0f;
  insert_part(type);
  if (cw_halted()) return;
  // Zero marks the gaps on both sides as filled, and the cursor then moves past the new part so
  // that a second guess lands behind it.
  cw_parts[cw_ptr].unk = 0;
  if (cw_ptr + 1 < cw_parts_count) cw_parts[cw_ptr + 1].unk = 0;
  cw_ptr++;
  check_parts_list(1);
}

int short_region_guesses(int dots_too)
{
  if (cw_halted()) return 0;
  // A guessed space has no raw amplitude, so insert_part derives one from match_amplitude; zero
  // here keeps the last match out of it.
  match_amplitude[0] = match_amplitude[1] = 0;
  const float P = cwbit_pts;
  int dashes = 0;
  for (int i = 1; i < cw_parts_count; i++) {
    cw_part &p = cw_parts[i - 1], &c = cw_parts[i];
    auto element = [&](uint8_t t) { return t == part_dash || (dots_too && t == part_dot); };
    if (!element(p.type) || !element(c.type)) continue;
    c.unk = uint8_t(part_gap(c.sep, p.len, c.len, false));
    const int gap = c.unk;
    if (gap != 2 && gap != 4) continue;
    // The last term shifts the point from midway between the centres to the middle of the free gap
    // when the lengths differ. A dash at 0 and a dot at 500, with 100 samples per dot, leave 200
    // to 400 free and give 500 - 250 + 50 = 300.
    const float cand = c.mid - c.sep / 2 - 0.25f * P * float(c.len - p.len);
    float X[2];
    blend(p.raw, c.raw, 0.5f, X);
    const float cp[2] = {p.raw[0], p.raw[1]}, cc[2] = {c.raw[0], c.raw[1]};
    const int before = cw_parts_count;
    cw_ptr = i;
    if (gap == 2) {
      wb_investigate_region(cand, 3);
      const float* a = slot_amplitude[0];
      const float* a1 = slot_amplitude[1];
      const float* a2 = slot_amplitude[2];
      // J compares the middle slot's power with the mean of its neighbours; powers 1, 3, 1 give 2.
      // H is the misfit for a dot of the expected amplitude X, E the misfit for silence. If
      // neither test below is met, the gap stays open.
      const float J = 2 * slot_power[1] / (slot_power[0] + slot_power[2]) - 1;
      const float H = (diff2(X, a1) + norm2(a) + norm2(a2)) * 0.3333333f;
      const float E = (norm2(a) + norm2(a1) + norm2(a2)) * 0.3333333f;
      if (J > 10 || (J > 0.4f && H < 2 * E)) {
        const float amp[2] = {a1[0], a1[1]};
        insert_guess(part_dot, cand, amp);
      } else if (J < 4 && E < 2 * H) {
        insert_guess(part_space, cand, nullptr);
      }
    } else {
      wb_investigate_region(cand, 5);
      float sa[5][2], p5[5];
      std::memcpy(sa, slot_amplitude, sizeof sa);
      std::memcpy(p5, slot_power, sizeof p5);
      const float D[2] = {dash_amplitude[0], dash_amplitude[1]};
      const float Pd = dash_power;
      float d1[2], d3[2];
      // Two dashes with this gap have centres 8 dots apart, and a dot in slot 1 lies 3 from one
      // and 5 from the other, hence the weight 5/8 = 0.625 for the nearer.
      blend(cp, cc, 0.625f, d1);
      blend(cc, cp, 0.625f, d3);
      const float e1 = diff2(d1, sa[1]), e3 = diff2(d3, sa[3]), O = norm2(sa[0]) + norm2(sa[4]);
      // W rates the power where a guess expects it against the power elsewhere, and N is its mean
      // squared misfit over five slots. Indices 0 to 4 are dash, two dots, dot and space, space
      // and dot, and word separator. A dash covers the three middle slots, so its misfit counts
      // three times.
      float W[5], N[5];
      W[0] = 2 * Pd / (p5[0] + p5[4]);
      N[0] = 0.2f * (3 * diff2(X, D) + O);
      W[1] = 1.5f * (p5[1] + p5[3]) / (p5[0] + p5[2] + p5[4]);
      N[1] = 0.2f * (O + e1 + norm2(sa[2]) + e3);
      W[2] = 4 * p5[1] / (p5[0] + p5[2] + p5[3] + p5[4]);
      N[2] = 0.2f * (O + e1 + norm2(sa[2]) + norm2(sa[3]));
      W[3] = 4 * p5[3] / (p5[0] + p5[1] + p5[2] + p5[4]);
      N[3] = 0.2f * (O + norm2(sa[1]) + norm2(sa[2]) + e3);
      W[4] = 2.5f * (norm2(cc) + norm2(cp) + p5[0] + p5[4]) / (3 * Pd + p5[0] + p5[4]);
      N[4] = 0.2f * (O + norm2(sa[1]) + norm2(sa[2]) + norm2(sa[3]));
      int A = -1, Bn = 0;
      for (int g = 0; g < 5; g++) {
        // Zero powers can make a ratio infinite or NaN, and such a guess cannot win on W. With
        // none left, A stays -1 and the gap stays open.
        if (std::isfinite(W[g]) && W[g] > 0 && (A < 0 || W[g] > W[A])) A = g;
        if (N[g] <= N[Bn]) Bn = g;
      }
      if (A >= 0) {
        const float Wa = W[A], Na = N[A], U = N[Bn];
        int choice = -1;
        // The best power ratio wins if its misfit is also the best or close to it, or if the ratio
        // is very high; a weak one yields to the best misfit. Wa = 3.5, Na = 1.2 and U = 1 choose
        // A, as 1.2 < 1.25, which then passes the last test, as 1.2 < 2.
        if (A == Bn || Wa > 10 || (Wa > 3 && Na < 1.25f * U))
          choice = A;
        else if ((Wa < 4 && Na > 2 * U) || (Wa < 1.3f && Na > 1.5f * U))
          choice = Bn;
        if (choice >= 0) {
          float others = INFINITY;
          for (int g = 0; g < 5; g++)
            if (g != choice) others = std::min(others, N[g]);
          if (W[choice] > 10 || (W[choice] > 0.4f && N[choice] < 2 * others)) {
            switch (choice) {
              case 0: insert_guess(part_dash, cand, D); break;
              case 1:
                insert_guess(part_dot, cand - P, sa[1]);
                insert_guess(part_dot, cand + P, sa[3]);
                break;
              case 2:
                insert_guess(part_dot, cand - P, sa[1]);
                insert_guess(part_space, cand + P, nullptr);
                break;
              case 3:
                insert_guess(part_space, cand - P, nullptr);
                insert_guess(part_dot, cand + P, sa[3]);
                break;
              case 4: insert_guess(part_wordsep, cand, nullptr); break;
            }
            if (choice == 0) dashes++;
          }
        }
      }
    }
    if (cw_halted()) return 0;
    // Go on after the part that closed the gap.
    i += cw_parts_count - before;
  }
  return dashes;
}

// ---- dash quality -------------------------------------------------------------------

void check_dash_quality()
{
  int cuts = 0;
  for (int round = 0; round < 3 && !cw_halted(); round++) {
    fit_dash_speed(0, cw_parts_count);
    if (cw_halted()) return;
    std::vector<float> pos, qa, qb;
    float running = 0;
    for (int i = 0; i < cw_parts_count; i++) {
      cw_part& c = cw_parts[i];
      running += c.sep;
      if (c.type != part_dash) continue;
      match_start = int(float(baseband_size) + c.mid - float(match_length / 2)) & baseband_mask;
      correlate_part();
      if (match_quality >= 0.7f) {
        c.coh[0] = match_amplitude[0];
        c.coh[1] = match_amplitude[1];
        c.mid = match_position;
        if (i > 0) c.sep = ring_distance(cw_parts[i - 1].mid, c.mid);
        if (i + 1 < cw_parts_count) cw_parts[i + 1].sep = ring_distance(c.mid, cw_parts[i + 1].mid);
        pos.push_back(running);
        // The two quality measures are not produced: they stay 0.
        qa.push_back(0);
        qb.push_back(0);
      } else {
        cw_ptr = i;
        remove_part();
        // The part that moved into its place is passed over.
        i++;
      }
    }
    const int n = int(pos.size());
    // With fewer than 9 dashes left the waveforms are not rebuilt and cw_state is not advanced
    // here.
    if (n < 9) return;
    const int l0 = std::max(4, (n - 1) / 10);
    if ((n - 1) - l0 <= 7) break;
    // With measures that are always 0 the ratios are 0/0: the list stands.
    bool stands = true;
    for (int k = 0; k < n && stands; k++)
      if (qb[size_t(k)] != 0) stands = false;
    if (stands) break;
    cuts++;
  }
  if (cw_halted()) return;
  if (cuts > 0) {
    if (cw_parts_count > 0) {
      const int k = skip_key_runs_from(int(cw_parts[cw_parts_count - 1].mid));
      if (k >= 0) run_position = (k - 1) & baseband_mask;
    }
    region_floor = region_mark = run_position;
    cw_state = 10;
    return;
  }
  average_dash_waveform();
  make_dot_waveform();
  collect_wb_ston();
  if (check_parts_list(1) != 0) return;
  const float figure = collect_wb_ston();
  if (cw_halted()) return;
  // A fading signal: the final waveform no longer stands out.
  if (!(figure >= 8)) {
    cw_fail();
    return;
  }
  cw_state = 20;
}

// ---- the states ----------------------------------------------------------------------

void cw_decode_first()
{
  track_keying_runs();
  if (check_parts_list(1) != 0) return;
  collect_dashes_after();
  if (cw_halted() || check_parts_list(1) != 0) return;
  collect_dashes_before();
  if (cw_halted() || check_parts_list(1) != 0) return;
  check_dash_quality();
  if (cw_halted()) return;
  for (int rounds = 0; rounds < 1000; rounds++) {
    const int n = short_region_guesses(0);
    if (cw_halted() || check_parts_list(1) != 0) return;
    // New dashes change the averaged waveforms, so the gaps are tried again with them before
    // char_guesses gets its turn.
    if (n > 0) {
      average_dash_waveform();
      make_dot_waveform();
      if (cw_halted()) return;
      continue;
    }
    const int m = char_guesses() + short_region_guesses(0);
    if (cw_halted()) return;
    if (m <= 0) break;
  }
  decoded_cwspeed();
  average_dash_waveform();
  average_dot_waveform();
  short_region_guesses(0);
  if (cw_halted()) return;
  trace_word = 9;
  short_region_guesses(1);
  if (cw_halted()) return;
  // check_dash_quality may already have set state 20, which must not be overwritten.
  if (cw_state <= 9) {
    cw_state = 6;
    region_floor = region_mark = run_position;
  }
}

void cw_decode_more()
{
  track_keying_runs();
  const int k = cw_parts_count;
  update_keying_runs();
  if (check_parts_list(1) != 0) return;
  collect_dashes_after();
  if (cw_halted() || check_parts_list(1) != 0) return;
  // Stopping is the default outcome, set before the quality check so that its state 20 can replace
  // it.
  stop_cw_decode(k - 1);
  if (cw_parts_count != k) {
    check_dash_quality();
    if (cw_halted()) return;
    if (cw_state > 9) {
      find_leading_dashes();
      return;
    }
  }
  find_leading_dashes();
  region_floor = region_mark = run_position;
}

void cw_decode_speed_check()
{
  track_keying_runs();
  decoded_cwspeed();
  decode_all_characters();
  if (cw_halted()) return;
  cw_state = 11;
}

void cw_decode_region() { track_keying_runs(); }

void cw_decode_finish()
{
  track_keying_runs();
  cw_state = 99;
}

void cw_decode_idle() { track_keying_runs(); }

void cw_decode_stop_mark()
{
  // The screen thread is held while the box is drawn.
  pause_screen_thread();
  fill_box(screen_width / 2, 0, 50, screen_height - 1, 3);
  resume_thread(THREAD_SCRE);
  cw_state = 100;
}
