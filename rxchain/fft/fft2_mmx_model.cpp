// Plain C++ models of the MMX fft2 kernels: the same saturating steps in
// the same order, one complex value at a time, so that the kernels can be
// checked bit for bit.
#include "rxchain/fft/fft2_mmx.h"

namespace {

struct c16 {
  int16_t re, im;
};

// Clamping needs the exact 32-bit value, which is why adds and subs widen an operand before the
// arithmetic.
int16_t sat16(int32_t v) { return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v)); }
int16_t adds(int16_t a, int16_t b) { return sat16(int32_t(a) + b); }
int16_t subs(int16_t a, int16_t b) { return sat16(int32_t(a) - b); }
// XOR -1 then saturating +1: -32768 becomes 32767.
int16_t neg(int16_t a) { return adds(static_cast<int16_t>(~a), 1); }
// The arithmetic shift rounds towards minus infinity, so -3 becomes -2, not -1.
int16_t half(int16_t a) { return static_cast<int16_t>(a >> 1); }

c16 adds(c16 a, c16 b) { return {adds(a.re, b.re), adds(a.im, b.im)}; }
c16 subs(c16 a, c16 b) { return {subs(a.re, b.re), subs(a.im, b.im)}; }
c16 conj(c16 a) { return {a.re, neg(a.im)}; }
c16 neg_re(c16 a) { return {neg(a.re), a.im}; }
c16 half(c16 a) { return {half(a.re), half(a.im)}; }
// -j a, by exchanging the parts and negating one
c16 times_minus_j(c16 a) { return {a.im, neg(a.re)}; }

// Multiply-add with the quadruple (c, s, -s, c), arithmetic shift, pack.
c16 twiddle(c16 z, const int16_t* q, int shift)
{
  // The sum is formed in unsigned arithmetic because two products of -32768 by -32768 add up to
  // 2^31. That wraps as the multiply-add instruction does, where a signed sum would be undefined.
  int32_t re = static_cast<int32_t>(static_cast<uint32_t>(int32_t(z.re) * q[0]) +
                                    static_cast<uint32_t>(int32_t(z.im) * q[1]));
  int32_t im = static_cast<int32_t>(static_cast<uint32_t>(int32_t(z.re) * q[2]) +
                                    static_cast<uint32_t>(int32_t(z.im) * q[3]));
  // After a shift of 16 the value already fits 16 bits; after 15 it can reach twice that range,
  // and the clamp matters.
  return {sat16(re >> shift), sat16(im >> shift)};
}

// Doubles the high word once or twice and fills the vacated low bits from the low word: floor(w x
// / 32768) for one channel, floor(w x / 16384) for two, unless a doubling saturates. With w =
// 16384 and x = 3 the results are 1 and 3.
int16_t window_product(int16_t w, int16_t x, int channels)
{
  int32_t prod = int32_t(w) * x;
  int16_t hi = static_cast<int16_t>(prod >> 16);
  uint16_t lo = static_cast<uint16_t>(prod & 0xFFFF);
  if (channels == 1) return adds(adds(hi, hi), static_cast<int16_t>(lo >> 15));
  int16_t h2 = adds(hi, hi);
  // The low bits go in after the clamped doublings, so one wide shift and clamp would differ: w =
  // 32767, x = -32768 gives -32766 here, not -32768.
  return adds(adds(h2, h2), static_cast<int16_t>(lo >> 14));
}

c16 get(const int16_t* slot, long point, int channels, int ch)
{
  // Channels are interleaved within a point: point 3 of channel 1 of two starts at element 14.
  const int16_t* p = slot + point * 2 * channels + 2 * ch;
  return {p[0], p[1]};
}

void put(int16_t* slot, long point, int channels, int ch, c16 v)
{
  int16_t* p = slot + point * 2 * channels + 2 * ch;
  p[0] = v.re;
  p[1] = v.im;
}

// The radix-4 butterfly of the kernels. scaling 0: unscaled; 1: second
// stage halved; 2: both stages halved; negate: -conj of every output.
void butterfly(int16_t* slot, int channels, int ch, long k, long q, const int16_t* w1, const int16_t* w2,
               int scaling, bool negate)
{
  // A shift of 16 instead of 15 halves a product along with its twiddle multiplication, matching
  // the half() applied to the untwiddled operands of the same stage.
  int sh2 = scaling == 2 ? 16 : 15;
  int sh1 = scaling >= 1 ? 16 : 15;
  c16 A = get(slot, k, channels, ch);
  c16 B = twiddle(get(slot, k + q, channels, ch), w2, sh2);
  c16 C = get(slot, k + 2 * q, channels, ch);
  c16 D = twiddle(get(slot, k + 3 * q, channels, ch), w2, sh2);
  if (scaling == 2) {
    A = half(A);
    C = half(C);
  }
  c16 S1 = adds(A, B), D1 = subs(A, B);
  c16 S2 = adds(C, D), D2 = subs(C, D);
  if (scaling >= 1) {
    S1 = half(S1);
    D1 = half(D1);
  }
  c16 P = twiddle(S2, w1, sh1);
  // The rotation follows the shift, since negating first would round the other way: 3 >> 1 negated
  // is -1, but -3 >> 1 is -2.
  c16 mjM = times_minus_j(twiddle(D2, w1, sh1));
  c16 x0 = adds(S1, P), x2 = subs(S1, P);
  c16 x1 = adds(D1, mjM), x3 = subs(D1, mjM);
  if (negate) {
    x0 = neg_re(x0);
    x1 = neg_re(x1);
    x2 = neg_re(x2);
    x3 = neg_re(x3);
  }
  put(slot, k, channels, ch, x0);
  put(slot, k + q, channels, ch, x1);
  put(slot, k + 2 * q, channels, ch, x2);
  put(slot, k + 3 * q, channels, ch, x3);
}

}  // namespace

// Fills the slot that the later passes transform in place. The butterflies here need no
// multiplications, their twiddles being 1 and -j.
void fft2_model_first(fft2_mmx_state* s, int channels, int window)
{
  long rp2 = 2L * s->timf2_read_pos, m2 = 2L * s->timf2_mask;
  for (int i = 0; i + 3 < s->fft2_size; i += 4) {
    for (int ch = 0; ch < channels; ch++) {
      c16 a[4];
      for (int k = 0; k < 4; k++) {
        // Table entries are byte offsets, so position and mask are doubled to match and the
        // wrapped sum is halved into an int16_t index. With position 1020, mask 1023 and entry 16,
        // (16 + 2040) & 2046 = 8, giving index 4.
        long e = ((s->fft2_permute[i + k] + rp2) & m2) / 2;
        const int16_t* t = s->timf2 + e;
        // weak part, then strong part, each (re, im) per channel
        c16 weak = {t[2 * ch], t[2 * ch + 1]};
        c16 strong = {t[2 * channels + 2 * ch], t[2 * channels + 2 * ch + 1]};
        a[k] = adds(weak, strong);
        if (window) {
          // The window is indexed by slot position, like the permutation table, so its values must
          // be stored in permuted order.
          int16_t w = s->fft2_window16[i + k];
          a[k] = {window_product(w, a[k].re, channels), window_product(w, a[k].im, channels)};
        }
        // The float first pass runs on the conjugated input: conjugate
        // before the saturating adds.
        a[k] = conj(a[k]);
      }
      c16 s01 = adds(a[0], a[1]), d01 = subs(a[0], a[1]);
      c16 s23 = adds(a[2], a[3]), d23 = subs(a[2], a[3]);
      c16 v = times_minus_j(d23);
      put(s->slot, i, channels, ch, adds(s01, s23));
      put(s->slot, i + 1, channels, ch, adds(d01, v));
      put(s->slot, i + 2, channels, ch, subs(s01, s23));
      put(s->slot, i + 3, channels, ch, subs(d01, v));
    }
  }
}

void fft2_model_pass(fft2_mmx_state* s, int channels, int scaling)
{
  int elems = 2 * channels;
  // The state's spans count int16_t elements; dividing by the elements per point turns them into
  // points.
  long q = s->fft2_quarter_span / elems;
  long g4 = s->fft2_group_span / elems;
  long stride = s->fft2_twiddle_stride;
  // The state moves on to the next pass even when the check below returns early, so the values for
  // this pass are read beforehand.
  s->fft2_quarter_span *= 4;
  s->fft2_group_span *= 4;
  s->fft2_twiddle_stride /= 4;
  if (q <= 0 || g4 <= 0) return;
  for (long g = 0; g < s->fft2_size; g += g4)
    for (long k = 0; k < q; k++) {
      // A twiddle takes four elements, and w2 sits at twice the index of w1: k = 3 with stride 4
      // gives entries 12 and 24.
      const int16_t* w1 = s->fft2_twiddles16 + 4 * k * stride;
      const int16_t* w2 = s->fft2_twiddles16 + 8 * k * stride;
      for (int ch = 0; ch < channels; ch++)
        butterfly(s->slot + g * elems, channels, ch, k, q, w1, w2, scaling, false);
    }
}

// Takes its geometry from the transform size, not from the spans the middle passes advance, and
// leaves those unchanged.
void fft2_model_last(fft2_mmx_state* s, int channels)
{
  long N = s->fft2_size;
  if (N < 4) return;
  // An odd fft2_n leaves a single radix-2 stage after the radix-4 ones. It halves its results
  // once, where the radix-4 ending below halves twice.
  if (s->fft2_n & 1) {
    for (long i = 0; i < N / 2; i++) {
      const int16_t* w = s->fft2_twiddles16 + 4 * i;
      for (int ch = 0; ch < channels; ch++) {
        c16 b = twiddle(get(s->slot, i + N / 2, channels, ch), w, 16);
        c16 a = half(get(s->slot, i, channels, ch));
        put(s->slot, i, channels, ch, neg_re(adds(a, b)));
        put(s->slot, i + N / 2, channels, ch, neg_re(subs(a, b)));
      }
    }
    return;
  }
  for (long i = 0; i < N / 4; i++)
    for (int ch = 0; ch < channels; ch++)
      butterfly(s->slot, channels, ch, i, N / 4, s->fft2_twiddles16 + 4 * i, s->fft2_twiddles16 + 8 * i, 2,
                true);
}
