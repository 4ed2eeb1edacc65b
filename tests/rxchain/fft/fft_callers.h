// The passes the callers of the FFT library merge into their reading
// loops (first radix-2 pass with conjugation, last radix-2 pass through
// the kind-1 table, radix-4 first pass through the bit reversal), written
// plainly so that the tests can run each version whole.
#pragma once

#include <cstdint>

// points of `floats` floats (2 complex, 4 twin)
template <int floats>
void caller_radix2_first(int N, const float* in, float* work, const float* table)
{
  for (int i = 0; i < N / 2; i++) {
    float s = table[2 * i], c = table[2 * i + 1];
    for (int ch = 0; ch < floats; ch += 2) {
      const float* a = in + floats * i + ch;
      const float* b = in + floats * (i + N / 2) + ch;
      float* p = work + floats * i + ch;
      float* q = work + floats * (i + N / 2) + ch;
      p[0] = a[0] + b[0];
      p[1] = -(a[1] + b[1]);
      float dr = a[0] - b[0], di = -(a[1] - b[1]);
      q[0] = dr * c - di * s;
      q[1] = dr * s + di * c;
    }
  }
}

template <int floats>
void caller_radix2_last(int N, const float* work, float* out, const uint16_t* permute)
{
  for (int i = 0; i < N; i += 2) {
    for (int ch = 0; ch < floats; ch++) {
      float a = work[floats * i + ch], b = work[floats * (i + 1) + ch];
      out[floats * permute[i] + ch] = a + b;
      out[floats * permute[i + 1] + ch] = a - b;
    }
  }
}

template <int floats>
void caller_radix4_first(int N, const float* in, float* out, const uint16_t* permute)
{
  for (int i = 0; i < N; i += 4) {
    for (int ch = 0; ch < floats; ch += 2) {
      const float* a0 = in + floats * permute[i] + ch;
      const float* a1 = in + floats * permute[i + 1] + ch;
      const float* a2 = in + floats * permute[i + 2] + ch;
      const float* a3 = in + floats * permute[i + 3] + ch;
      float s01r = a0[0] + a1[0], s01i = a0[1] + a1[1];
      float d01r = a0[0] - a1[0], d01i = a0[1] - a1[1];
      float s23r = a2[0] + a3[0], s23i = a2[1] + a3[1];
      float d23r = a2[0] - a3[0], d23i = a2[1] - a3[1];
      float* y = out + floats * i + ch;
      y[0] = s01r + s23r;
      y[1] = s01i + s23i;
      y[2 * floats] = s01r - s23r;
      y[2 * floats + 1] = s01i - s23i;
      // -j(d23) = (d23i, -d23r)
      y[floats] = d01r + d23i;
      y[floats + 1] = d01i - d23r;
      y[3 * floats] = d01r - d23i;
      y[3 * floats + 1] = d01i + d23r;
    }
  }
}
