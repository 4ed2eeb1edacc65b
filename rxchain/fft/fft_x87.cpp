// x87 radix-2 DIF passes. Each butterfly runs on the register stack: the
// difference a - b and the twiddle stay in st registers from the loads to
// the two stores, and every asm statement leaves the stack empty as the
// ABI requires at calls and returns.
#include "rxchain/fft/fft_x87.h"

#include "frame/services.h"

// Hand-laid assembler: kept as written.
// clang-format off

namespace {

// `count` butterflies x[a] = a + b, x[b] = (a - b)(c + js) on one complex
// value per butterfly; a, b and the twiddle pointer advance by their
// steps (bytes) after each. A twiddle step of 0 keeps one twiddle.
inline void x87_run(float* a, float* b, const float* t, long step, long tstep, long count)
{
  __asm__ volatile(
      "1:\n\t"
      "flds (%[a])\n\t"            // ar
      "fsubs (%[b])\n\t"           // dr
      "flds 4(%[a])\n\t"           // ai dr
      "fsubs 4(%[b])\n\t"          // di dr
      "flds (%[a])\n\t"
      "fadds (%[b])\n\t"
      "fstps (%[a])\n\t"           // a.re = ar + br
      "flds 4(%[a])\n\t"
      "fadds 4(%[b])\n\t"
      "fstps 4(%[a])\n\t"          // a.im = ai + bi;       st: di dr
      "flds (%[t])\n\t"            // s di dr
      "flds 4(%[t])\n\t"           // c s di dr
      "fld %%st(3)\n\t"            // dr c s di dr
      "fmul %%st(1), %%st\n\t"     // dr*c c s di dr
      "fld %%st(3)\n\t"            // di dr*c c s di dr
      "fmul %%st(3), %%st\n\t"     // di*s dr*c c s di dr
      "fxch %%st(1)\n\t"           // dr*c di*s c s di dr
      "fsub %%st(1), %%st\n\t"     // dr*c-di*s di*s c s di dr
      "fstps (%[b])\n\t"           // di*s c s di dr
      "fstp %%st(0)\n\t"           // c s di dr
      "fmul %%st(2), %%st\n\t"     // c*di s di dr
      "fxch %%st(1)\n\t"           // s c*di di dr
      "fmul %%st(3), %%st\n\t"     // s*dr c*di di dr
      "fadd %%st(1), %%st\n\t"     // s*dr+c*di c*di di dr
      "fstps 4(%[b])\n\t"          // c*di di dr
      "fstp %%st(0)\n\t"
      "fstp %%st(0)\n\t"
      "fstp %%st(0)\n\t"           // empty
      "add %[step], %[a]\n\t"
      "add %[step], %[b]\n\t"
      "add %[tstep], %[t]\n\t"
      "dec %[count]\n\t"
      "jnz 1b\n\t"
      : [a] "+r"(a), [b] "+r"(b), [t] "+r"(t), [count] "+r"(count)
      : [step] "r"(step), [tstep] "r"(tstep)
      : "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)", "memory", "cc");
}

// The same on twin points: both channels with the twiddle loaded once.
inline void x87_run_twin(float* a, float* b, const float* t, long step, long tstep, long count)
{
  __asm__ volatile(
      "1:\n\t"
      "flds (%[t])\n\t"            // s
      "flds 4(%[t])\n\t"           // c s
      // channel 1
      "flds (%[a])\n\t"
      "fsubs (%[b])\n\t"           // dr c s
      "flds 4(%[a])\n\t"
      "fsubs 4(%[b])\n\t"          // di dr c s
      "flds (%[a])\n\t"
      "fadds (%[b])\n\t"
      "fstps (%[a])\n\t"
      "flds 4(%[a])\n\t"
      "fadds 4(%[b])\n\t"
      "fstps 4(%[a])\n\t"          // di dr c s
      "fld %%st(1)\n\t"            // dr di dr c s
      "fmul %%st(3), %%st\n\t"     // dr*c di dr c s
      "fld %%st(1)\n\t"            // di dr*c di dr c s
      "fmul %%st(5), %%st\n\t"     // di*s dr*c di dr c s
      "fsubr %%st(1), %%st\n\t"    // dr*c-di*s dr*c di dr c s
      "fstps (%[b])\n\t"           // dr*c di dr c s
      "fstp %%st(0)\n\t"           // di dr c s
      "fmul %%st(2), %%st\n\t"     // di*c dr c s
      "fxch %%st(1)\n\t"           // dr di*c c s
      "fmul %%st(3), %%st\n\t"     // dr*s di*c c s
      "fadd %%st(1), %%st\n\t"     // dr*s+di*c di*c c s
      "fstps 4(%[b])\n\t"
      "fstp %%st(0)\n\t"           // c s
      // channel 2
      "flds 8(%[a])\n\t"
      "fsubs 8(%[b])\n\t"
      "flds 12(%[a])\n\t"
      "fsubs 12(%[b])\n\t"         // di dr c s
      "flds 8(%[a])\n\t"
      "fadds 8(%[b])\n\t"
      "fstps 8(%[a])\n\t"
      "flds 12(%[a])\n\t"
      "fadds 12(%[b])\n\t"
      "fstps 12(%[a])\n\t"
      "fld %%st(1)\n\t"
      "fmul %%st(3), %%st\n\t"
      "fld %%st(1)\n\t"
      "fmul %%st(5), %%st\n\t"
      "fsubr %%st(1), %%st\n\t"
      "fstps 8(%[b])\n\t"
      "fstp %%st(0)\n\t"
      "fmul %%st(2), %%st\n\t"
      "fxch %%st(1)\n\t"
      "fmul %%st(3), %%st\n\t"
      "fadd %%st(1), %%st\n\t"
      "fstps 12(%[b])\n\t"
      "fstp %%st(0)\n\t"           // c s
      "fstp %%st(0)\n\t"
      "fstp %%st(0)\n\t"           // empty
      "add %[step], %[a]\n\t"
      "add %[step], %[b]\n\t"
      "add %[tstep], %[t]\n\t"
      "dec %[count]\n\t"
      "jnz 1b\n\t"
      : [a] "+r"(a), [b] "+r"(b), [t] "+r"(t), [count] "+r"(count)
      : [step] "r"(step), [tstep] "r"(tstep)
      : "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)", "memory", "cc");
}

// Passes 1..n-2 of the reverse-sense radix-2 DIF; `floats` per point.
template <int floats>
void x87_passes(int N, int n, float* x, const float* table, int yield)
{
  const long point = floats * 4;
  for (int p = 1; p <= n - 2; p++) {
    if (yield) yield_cpu();
    int h = N >> (p + 1);
    int groups = N / (2 * h);
    int stride = 1 << p;
    if (h >= groups) {
      // Long groups: sweep each group with the twiddle advancing.
      for (int g = 0; g < N; g += 2 * h) {
        float* a = x + floats * g;
        if (floats == 2)
          x87_run(a, a + floats * h, table, point, 8L * stride, h);
        else
          x87_run_twin(a, a + floats * h, table, point, 8L * stride, h);
      }
    } else {
      // Short groups: one twiddle at a time across all groups, so that the
      // asm loop is not entered for a couple of butterflies only.
      for (int j = 0; j < h; j++) {
        float* a = x + floats * j;
        const float* t = table + 2 * j * stride;
        if (floats == 2)
          x87_run(a, a + floats * h, t, point * 2 * h, 0, groups);
        else
          x87_run_twin(a, a + floats * h, t, point * 2 * h, 0, groups);
      }
    }
  }
}

}  // namespace

void fft_radix2_dif_asm(int N, int n, float* data, const float* table, int yield)
{
  x87_passes<2>(N, n, data, table, yield);
}

void fft_twin_radix2_dif_asm(int N, int n, float* data, const float* table, int yield)
{
  x87_passes<4>(N, n, data, table, yield);
}
// clang-format on
