// MMX kernels of the 16-bit second FFT. Each kernel is one asm statement
// holding its whole loop and the closing emms, so that the compiler can
// never schedule an MMX instruction after the emms; the x87 state is thus
// free for floating point again when a kernel returns.
//
// Register layout: one 64-bit register holds four int16 lanes. With two RF
// channels that is one point (c1 re, c1 im, c2 re, c2 im); with one
// channel two consecutive points (re k, im k, re k+1, im k+1), whose
// twiddles are taken from two quadruples `s8` bytes apart.
#include "rxchain/fft/fft2_mmx.h"

// Hand-laid assembler: kept as written.
// clang-format off

namespace {

// Lane masks: negating a lane set is XOR -1 then a saturating +1.
alignas(8) const uint64_t neg_odd = 0xFFFF0000FFFF0000ull;   // lanes 1, 3 (imaginary)
alignas(8) const uint64_t one_odd = 0x0001000000010000ull;
alignas(8) const uint64_t neg_even = 0x0000FFFF0000FFFFull;  // lanes 0, 2 (real)
alignas(8) const uint64_t one_even = 0x0000000100000001ull;

}  // namespace

// ---- first passes -------------------------------------------------------

// Fetch of point k of the group into %%mmK: the offset through
// fft2_permute, moved by the read position and wrapped in the ring.
#define FETCH_OFFSET(K)                      \
  "movslq 4*" #K "(%[perm]), %[o]\n\t"       \
  "add %[rp2], %[o]\n\t"                     \
  "and %[m2], %[o]\n\t"

// One channel: weak + strong in the low dword.
#define FETCH_1(K)                           \
  FETCH_OFFSET(K)                            \
  "movq (%[t2],%[o]), %%mm" #K "\n\t"        \
  "movq %%mm" #K ", %%mm6\n\t"               \
  "psrlq $32, %%mm6\n\t"                     \
  "paddsw %%mm6, %%mm" #K "\n\t"

// Two channels: weak part + strong part.
#define FETCH_2(K)                           \
  FETCH_OFFSET(K)                            \
  "movq (%[t2],%[o]), %%mm" #K "\n\t"        \
  "paddsw 8(%[t2],%[o]), %%mm" #K "\n\t"

// Window product: 2 x high + (low >> 15) = floor(w x / 32768) for one
// channel, 4 x high + (low >> 14) = floor(w x / 16384) for two.
#define WINDOW_W(K)                          \
  "movzwl 2*" #K "(%[win]), %k[o]\n\t"       \
  "movd %k[o], %%mm5\n\t"                    \
  "punpcklwd %%mm5, %%mm5\n\t"               \
  "punpckldq %%mm5, %%mm5\n\t"               \
  "movq %%mm" #K ", %%mm6\n\t"               \
  "pmulhw %%mm5, %%mm" #K "\n\t"             \
  "pmullw %%mm5, %%mm6\n\t"
#define WINDOW_1(K)                          \
  WINDOW_W(K)                                \
  "paddsw %%mm" #K ", %%mm" #K "\n\t"        \
  "psrlw $15, %%mm6\n\t"                     \
  "paddsw %%mm6, %%mm" #K "\n\t"
#define WINDOW_2(K)                          \
  WINDOW_W(K)                                \
  "paddsw %%mm" #K ", %%mm" #K "\n\t"        \
  "paddsw %%mm" #K ", %%mm" #K "\n\t"        \
  "psrlw $14, %%mm6\n\t"                     \
  "paddsw %%mm6, %%mm" #K "\n\t"

#define CONJ(R)                              \
  "pxor %[nodd], %%mm" #R "\n\t"             \
  "paddsw %[oodd], %%mm" #R "\n\t"

// a0..a3 in mm0..mm3, conjugated first (the float first pass runs on the
// conjugated input) -> y0 mm0, y1 mm4, y2 mm1, y3 mm2 with b = conj(a):
// y0 = s01 + s23, y2 = s01 - s23, y1 = d01 - j d23, y3 = d01 + j d23.
#define FIRST_COMBINE                        \
  CONJ(0) CONJ(1) CONJ(2) CONJ(3)            \
  "movq %%mm0, %%mm4\n\t"                    \
  "paddsw %%mm1, %%mm0\n\t"                  \
  "psubsw %%mm1, %%mm4\n\t"                  \
  "movq %%mm2, %%mm5\n\t"                    \
  "paddsw %%mm3, %%mm2\n\t"                  \
  "psubsw %%mm3, %%mm5\n\t"                  \
  "movq %%mm0, %%mm1\n\t"                    \
  "paddsw %%mm2, %%mm0\n\t"                  \
  "psubsw %%mm2, %%mm1\n\t"                  \
  "movq %%mm5, %%mm3\n\t"                    \
  "pslld $16, %%mm5\n\t"                     \
  "psrld $16, %%mm3\n\t"                     \
  "por %%mm3, %%mm5\n\t"                     \
  "pxor %[nodd], %%mm5\n\t"                  \
  "paddsw %[oodd], %%mm5\n\t"                \
  "movq %%mm4, %%mm2\n\t"                    \
  "paddsw %%mm5, %%mm4\n\t"                  \
  "psubsw %%mm5, %%mm2\n\t"

#define STORE_1                              \
  "movd %%mm0, (%[out])\n\t"                 \
  "movd %%mm4, 4(%[out])\n\t"                \
  "movd %%mm1, 8(%[out])\n\t"                \
  "movd %%mm2, 12(%[out])\n\t"               \
  "add $16, %[out]\n\t"
#define STORE_2                              \
  "movq %%mm0, (%[out])\n\t"                 \
  "movq %%mm4, 8(%[out])\n\t"                \
  "movq %%mm1, 16(%[out])\n\t"               \
  "movq %%mm2, 24(%[out])\n\t"               \
  "add $32, %[out]\n\t"

#define FIRST_LOOP(BODY, STORE)                                                            \
  do {                                                                                     \
    const int32_t* perm = s->fft2_permute;                                                 \
    const int16_t* win = s->fft2_window16;                                                 \
    int16_t* out = s->slot;                                                                \
    long count = s->fft2_size / 4;                                                         \
    long rp2 = 2L * s->timf2_read_pos, m2 = 2L * s->timf2_mask;                            \
    const int16_t* t2 = s->timf2;                                                          \
    long o;                                                                                \
    if (count <= 0) break;                                                                 \
    __asm__ volatile("1:\n\t" BODY FIRST_COMBINE STORE                                     \
                     "add $16, %[perm]\n\t"                                                \
                     "add $8, %[win]\n\t"                                                  \
                     "dec %[count]\n\t"                                                    \
                     "jnz 1b\n\t"                                                          \
                     "emms\n\t"                                                            \
                     : [perm] "+r"(perm), [win] "+r"(win), [out] "+r"(out),                \
                       [count] "+r"(count), [o] "=&r"(o)                                   \
                     : [t2] "r"(t2), [rp2] "r"(rp2), [m2] "r"(m2), [nodd] "m"(neg_odd),    \
                       [oodd] "m"(one_odd), [neven] "m"(neg_even), [oeven] "m"(one_even)   \
                     : "mm0", "mm1", "mm2", "mm3", "mm4", "mm5", "mm6", "mm7", "st",       \
                       "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)",      \
                       "memory", "cc");                                                    \
    (void)win;                                                                             \
  } while (0)

void fft2_mmx_first(fft2_mmx_state* s)
{
  FIRST_LOOP(FETCH_1(0) FETCH_1(1) FETCH_1(2) FETCH_1(3), STORE_1);
}

void fft2_mmx_first_window(fft2_mmx_state* s)
{
  FIRST_LOOP(FETCH_1(0) WINDOW_1(0) FETCH_1(1) WINDOW_1(1) FETCH_1(2) WINDOW_1(2) FETCH_1(3) WINDOW_1(3), STORE_1);
}

void fft2_mmx_twin_first(fft2_mmx_state* s)
{
  FIRST_LOOP(FETCH_2(0) FETCH_2(1) FETCH_2(2) FETCH_2(3), STORE_2);
}

void fft2_mmx_twin_first_window(fft2_mmx_state* s)
{
  FIRST_LOOP(FETCH_2(0) WINDOW_2(0) FETCH_2(1) WINDOW_2(1) FETCH_2(2) WINDOW_2(2) FETCH_2(3) WINDOW_2(3), STORE_2);
}

// ---- middle and final passes -------------------------------------------

// R = R x twiddle, T scratch: lanes 0-1 with the quadruple at LO, lanes
// 2-3 with the one at HI; 32-bit multiply-adds shifted by SH and packed.
#define TWIDDLE(R, T, LO, HI, SH)            \
  "movq %%mm" #R ", %%mm" #T "\n\t"          \
  "punpckldq %%mm" #R ", %%mm" #R "\n\t"     \
  "punpckhdq %%mm" #T ", %%mm" #T "\n\t"     \
  "pmaddwd " LO ", %%mm" #R "\n\t"           \
  "pmaddwd " HI ", %%mm" #T "\n\t"           \
  "psrad $" SH ", %%mm" #R "\n\t"            \
  "psrad $" SH ", %%mm" #T "\n\t"            \
  "packssdw %%mm" #T ", %%mm" #R "\n\t"

#define W1_LO "(%[w1])"
#define W1_HI "(%[w1],%[s8])"
#define W2_LO "(%[w2])"
#define W2_HI "(%[w2],%[s8],2)"

#define HALVE(R) "psraw $1, %%mm" #R "\n\t"
#define NEGRE(R)                             \
  "pxor %[neven], %%mm" #R "\n\t"            \
  "paddsw %[oeven], %%mm" #R "\n\t"

// One radix-4 butterfly at p, p + qb, p + 2 qb, pd = p + 3 qb:
// stage 1 B' = B W2, D' = D W2, A +- B', C +- D'; stage 2
// P = (C + D') W1, M = (C - D') W1, then (A + B') +- P, (A - B') -+ jM.
#define BUTTERFLY(SH2, HALVE_AC, SH1, HALVE_S, OUT)       \
  "movq (%[p],%[qb]), %%mm1\n\t"                          \
  "movq (%[pd]), %%mm3\n\t"                               \
  TWIDDLE(1, 4, W2_LO, W2_HI, SH2)                        \
  TWIDDLE(3, 5, W2_LO, W2_HI, SH2)                        \
  "movq (%[p]), %%mm0\n\t"                                \
  "movq (%[p],%[qb],2), %%mm2\n\t"                        \
  HALVE_AC                                                \
  "movq %%mm0, %%mm4\n\t"                                 \
  "paddsw %%mm1, %%mm0\n\t"                               \
  "psubsw %%mm1, %%mm4\n\t"                               \
  "movq %%mm2, %%mm5\n\t"                                 \
  "paddsw %%mm3, %%mm2\n\t"                               \
  "psubsw %%mm3, %%mm5\n\t"                               \
  HALVE_S                                                 \
  TWIDDLE(2, 1, W1_LO, W1_HI, SH1)                        \
  TWIDDLE(5, 3, W1_LO, W1_HI, SH1)                        \
  "movq %%mm5, %%mm3\n\t"                                 \
  "pslld $16, %%mm5\n\t"                                  \
  "psrld $16, %%mm3\n\t"                                  \
  "por %%mm3, %%mm5\n\t"                                  \
  "pxor %[nodd], %%mm5\n\t"                               \
  "paddsw %[oodd], %%mm5\n\t"                             \
  "movq %%mm0, %%mm6\n\t"                                 \
  "paddsw %%mm2, %%mm6\n\t"                               \
  "psubsw %%mm2, %%mm0\n\t"                               \
  "movq %%mm4, %%mm7\n\t"                                 \
  "paddsw %%mm5, %%mm7\n\t"                               \
  "psubsw %%mm5, %%mm4\n\t"                               \
  OUT                                                     \
  "movq %%mm6, (%[p])\n\t"                                \
  "movq %%mm0, (%[p],%[qb],2)\n\t"                        \
  "movq %%mm7, (%[p],%[qb])\n\t"                          \
  "movq %%mm4, (%[pd])\n\t"

fft2_pass_geometry fft2_geometry(int channels, int N, int quarter_span, int group_span, int stride)
{
  fft2_pass_geometry g;
  g.qb = 2L * quarter_span;
  g.gb = 2L * group_span;
  long total = 2L * N * 2 * channels;
  g.groups = g.gb > 0 ? total / g.gb : 0;
  g.units = g.qb / 8;
  g.s8 = channels == 1 ? 8L * stride : 0;
  g.wstep = channels == 1 ? 16L * stride : 8L * stride;
  return g;
}

#define PASS_LOOP(BODY)                                                                     \
  do {                                                                                      \
    if (g.units <= 0 || g.groups <= 0) break;                                               \
    char* base = reinterpret_cast<char*>(slot);                                             \
    const char* w1 = reinterpret_cast<const char*>(tw);                                     \
    const char* w2 = w1;                                                                    \
    long kc = g.units, qb3 = 3 * g.qb;                                                      \
    char* p;                                                                                \
    char* pd;                                                                               \
    long gc;                                                                                \
    __asm__ volatile("1:\n\t"                                                               \
                     "mov %[base], %[p]\n\t"                                                \
                     "mov %[base], %[pd]\n\t"                                               \
                     "add %[qb3], %[pd]\n\t"                                                \
                     "mov %[groups], %[gc]\n\t"                                             \
                     "2:\n\t" BODY                                                          \
                     "add %[gb], %[p]\n\t"                                                  \
                     "add %[gb], %[pd]\n\t"                                                 \
                     "dec %[gc]\n\t"                                                        \
                     "jnz 2b\n\t"                                                           \
                     "add $8, %[base]\n\t"                                                  \
                     "add %[wstep], %[w1]\n\t"                                              \
                     "add %[wstep], %[w2]\n\t"                                              \
                     "add %[wstep], %[w2]\n\t"                                              \
                     "dec %[kc]\n\t"                                                        \
                     "jnz 1b\n\t"                                                           \
                     "emms\n\t"                                                             \
                     : [base] "+r"(base), [w1] "+r"(w1), [w2] "+r"(w2), [kc] "+r"(kc),      \
                       [p] "=&r"(p), [pd] "=&r"(pd), [gc] "=&r"(gc)                         \
                     : [qb] "r"(g.qb), [s8] "r"(g.s8), [gb] "m"(g.gb), [groups] "m"(g.groups), \
                       [wstep] "m"(g.wstep), [qb3] "m"(qb3), [nodd] "m"(neg_odd),           \
                       [oodd] "m"(one_odd), [neven] "m"(neg_even), [oeven] "m"(one_even)    \
                     : "mm0", "mm1", "mm2", "mm3", "mm4", "mm5", "mm6", "mm7", "st",        \
                       "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)",       \
                       "memory", "cc");                                                     \
  } while (0)

namespace {

void pass_unscaled(const fft2_pass_geometry& g, int16_t* slot, const int16_t* tw)
{
  PASS_LOOP(BUTTERFLY("15", "", "15", "", ""));
}

void pass_half(const fft2_pass_geometry& g, int16_t* slot, const int16_t* tw)
{
  PASS_LOOP(BUTTERFLY("15", "", "16", HALVE(0) HALVE(4), ""));
}

void pass_quarter(const fft2_pass_geometry& g, int16_t* slot, const int16_t* tw)
{
  PASS_LOOP(BUTTERFLY("16", HALVE(0) HALVE(2), "16", HALVE(0) HALVE(4), ""));
}

void pass_last_radix4(const fft2_pass_geometry& g, int16_t* slot, const int16_t* tw)
{
  PASS_LOOP(BUTTERFLY("16", HALVE(0) HALVE(2), "16", HALVE(0) HALVE(4), NEGRE(6) NEGRE(0) NEGRE(7) NEGRE(4)));
}

// Final radix-2 pass: b' = b W >> 16, a / 2, x[i] = -conj(a/2 + b'),
// x[i + N/2] = -conj(a/2 - b').
void pass_last_radix2(int16_t* slot, const int16_t* tw, long hb, long units, long s8, long wstep)
{
  if (units <= 0) return;
  char* p = reinterpret_cast<char*>(slot);
  const char* w1 = reinterpret_cast<const char*>(tw);
  __asm__ volatile(
      "1:\n\t"
      "movq (%[p],%[hb]), %%mm1\n\t"
      TWIDDLE(1, 4, W1_LO, W1_HI, "16")
      "movq (%[p]), %%mm0\n\t"
      HALVE(0)
      "movq %%mm0, %%mm2\n\t"
      "paddsw %%mm1, %%mm0\n\t"
      "psubsw %%mm1, %%mm2\n\t"
      NEGRE(0) NEGRE(2)
      "movq %%mm0, (%[p])\n\t"
      "movq %%mm2, (%[p],%[hb])\n\t"
      "add $8, %[p]\n\t"
      "add %[wstep], %[w1]\n\t"
      "dec %[units]\n\t"
      "jnz 1b\n\t"
      "emms\n\t"
      : [p] "+r"(p), [w1] "+r"(w1), [units] "+r"(units)
      : [hb] "r"(hb), [s8] "r"(s8), [wstep] "r"(wstep), [neven] "m"(neg_even), [oeven] "m"(one_even)
      : "mm0", "mm1", "mm2", "mm3", "mm4", "mm5", "mm6", "mm7", "st", "st(1)", "st(2)", "st(3)", "st(4)",
        "st(5)", "st(6)", "st(7)", "memory", "cc");
}

// A middle pass with the spans and stride it found, which it then moves
// on for the following pass.
void middle_pass(fft2_mmx_state* s, int channels, void (*run)(const fft2_pass_geometry&, int16_t*, const int16_t*))
{
  fft2_pass_geometry g = fft2_geometry(channels, s->fft2_size, s->fft2_quarter_span, s->fft2_group_span, s->fft2_twiddle_stride);
  s->fft2_quarter_span *= 4;
  s->fft2_group_span *= 4;
  s->fft2_twiddle_stride /= 4;
  run(g, s->slot, s->fft2_twiddles16);
}

void last_pass(fft2_mmx_state* s, int channels)
{
  int N = s->fft2_size;
  if (N < 4) return;
  if (s->fft2_n & 1) {
    long hb = 2L * (N / 2) * 2 * channels;
    long units = hb / 8;
    pass_last_radix2(s->slot, s->fft2_twiddles16, hb, units, channels == 1 ? 8 : 0, channels == 1 ? 16 : 8);
    return;
  }
  int elems = 2 * channels;
  fft2_pass_geometry g = fft2_geometry(channels, N, N / 4 * elems, N * elems, 1);
  pass_last_radix4(g, s->slot, s->fft2_twiddles16);
}

}  // namespace

void fft2_mmx_pass(fft2_mmx_state* s) { middle_pass(s, 1, pass_unscaled); }
void fft2_mmx_pass_half(fft2_mmx_state* s) { middle_pass(s, 1, pass_half); }
void fft2_mmx_pass_quarter(fft2_mmx_state* s) { middle_pass(s, 1, pass_quarter); }
void fft2_mmx_twin_pass(fft2_mmx_state* s) { middle_pass(s, 2, pass_unscaled); }
void fft2_mmx_twin_pass_half(fft2_mmx_state* s) { middle_pass(s, 2, pass_half); }
void fft2_mmx_twin_pass_quarter(fft2_mmx_state* s) { middle_pass(s, 2, pass_quarter); }
void fft2_mmx_last(fft2_mmx_state* s) { last_pass(s, 1); }
void fft2_mmx_twin_last(fft2_mmx_state* s) { last_pass(s, 2); }
// clang-format on
