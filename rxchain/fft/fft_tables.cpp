// Sine, permutation and window tables. Angles are accumulated in long
// double (the 80-bit x87 format here) so that the float and 16-bit values
// are right to their last bit over 65536 steps.
#include "rxchain/fft/fft_tables.h"

#include <cmath>
#include <new>

#include "frame/errors.h"

// Fills arrays supplied by the caller with sine pairs, permutation indices and window curves,
// keeping no state between calls. The index builders share one route: permutation_array makes a
// scratch order and the builder stores its inverse. Float windows other than kinds 5 and 6 draw
// their values in order from window_base, while the 16-bit windows work out their own sine powers.
// Permutation sizes must satisfy N = 2^n with n from 0 to 24; otherwise the table is left
// untouched.
static bool valid_size(int n, int N) { return n >= 0 && n <= 24 && N == (1 << n); }

void build_twiddles_float(int kind, int N, float* table)
{
  // Either way the angles run from 0 up to, but not including, pi. N = 8 gives m = 4 and 8 floats,
  // kind 2 gives m = 8 and 16 floats, so the array must hold 2 m.
  int m = (kind == 2) ? N : N / 2;
  if (m <= 0) return;
  long double step = 3.14159265358979323846264338327950288L / m;
  long double angle = 0;
  for (int i = 0; i < m; i++) {
    table[2 * i] = static_cast<float>(sinl(angle));
    table[2 * i + 1] = static_cast<float>(cosl(angle));
    angle += step;
  }
}

void build_twiddles_double(int kind, int N, double* table)
{
  int m = (kind == 2) ? N : N / 2;
  if (m <= 0) return;
  long double step = 3.14159265358979323846264338327950288L / m;
  long double angle = 0;
  for (int i = 0; i < m; i++) {
    table[2 * i] = static_cast<double>(sinl(angle));
    table[2 * i + 1] = static_cast<double>(cosl(angle));
    angle += step;
  }
}

// 1.0 scales to 32767.5 and truncates to 32767, -1.0 to -32767. Keeping -32768 out matters because
// build_twiddles_int16 also stores -s, and +32768 would not fit.
static int16_t q15(long double v)
{
  long double t = truncl(v * 32767.5L);
  if (t > 32767) t = 32767;
  if (t < -32767) t = -32767;
  return static_cast<int16_t>(t);
}

void build_twiddles_int16(int N, int16_t* table)
{
  if (N < 2) return;
  long double step = 2 * 3.14159265358979323846264338327950288L / N;
  long double angle = 0;
  for (int i = 0; i < N / 2; i++) {
    int16_t c = q15(cosl(angle));
    int16_t s = q15(sinl(angle));
    table[4 * i] = c;
    table[4 * i + 1] = s;
    table[4 * i + 2] = static_cast<int16_t>(-s);
    table[4 * i + 3] = c;
    angle += step;
  }
}

unsigned bitrev(unsigned i, int bits)
{
  unsigned r = 0;
  for (int b = 0; b < bits; b++) {
    r = (r << 1) | (i & 1);
    i >>= 1;
  }
  return r;
}

// The permutation as an index array: bit reversal, halves exchanged for
// kind 1. The caller frees it; nullptr after tvkerr 1032.
static int* permutation_array(int kind, int size, int bits)
{
  int* a = new (std::nothrow) int[size];
  if (a == nullptr) {
    tvkerr(1032);
    return nullptr;
  }
  for (int i = 0; i < size; i++) a[i] = i;
  for (int i = 0; i < size; i++) {
    int r = static_cast<int>(bitrev(static_cast<unsigned>(i), bits));
    // Each pair is exchanged once; without this test the second visit would undo the first.
    if (i < r) {
      int t = a[i];
      a[i] = a[r];
      a[r] = t;
    }
  }
  if (kind == 1) {
    for (int i = 0; i < size / 2; i++) {
      int t = a[i];
      a[i] = a[i + size / 2];
      a[i + size / 2] = t;
    }
  }
  return a;
}

void build_bitrev_table32(int kind, int n, int N, int32_t* table)
{
  if (!valid_size(n, N)) return;
  int size = (kind == 2) ? 2 * N : N;
  int bits = (kind == 2) ? n + 1 : n;
  int* a = permutation_array(kind, size, bits);
  if (a == nullptr) return;
  // Storing i at a[i] inverts the order. Plain bit reversal is its own inverse, so this matters
  // only for kind 1, where N = 8 gives 4 0 6 2 5 1 7 3.
  for (int i = 0; i < size; i++) table[a[i]] = i;
  delete[] a;
}

void build_bitrev_table16(int kind, int n, int N, uint16_t* table)
{
  if (!valid_size(n, N)) return;
  int size = (kind == 2) ? 2 * N : N;
  int bits = (kind == 2) ? n + 1 : n;
  // Indices up to 65535 fit an entry, so kind 2 with its 2 N entries stops at N = 32768.
  if (size > 65536) {
    tvkerr(937);
    return;
  }
  int* a = permutation_array(kind, size, bits);
  if (a == nullptr) return;
  for (int i = 0; i < size; i++) table[a[i]] = static_cast<uint16_t>(i);
  delete[] a;
}

bool table_is_bit_reversal(const uint16_t* table, int n, int N)
{
  if (table == nullptr || !valid_size(n, N)) return false;
  for (int i = 0; i < N; i++)
    if (table[i] != bitrev(unsigned(i), n)) return false;
  return true;
}

void init_fft_tables(int kind, int n, int N, float* table, uint16_t* permute)
{
  build_bitrev_table16(kind, n, N, permute);
  build_twiddles_float(kind, N, table);
}

void init_fft_tables_double(int kind, int n, int N, double* table, uint16_t* permute)
{
  build_bitrev_table16(kind, n, N, permute);
  build_twiddles_double(kind, N, table);
}

// Base values v[0..L/2] of a window of length L, produced in order so that
// the sine windows can accumulate their angle.
struct window_base {
  int power;
  int L;
  long double angle = 0;
  long double step;
  int k = 0;
  window_base(int p, int l) : power(p), L(l), step(3.14159265358979323846264338327950288L / l) {}
  long double next()
  {
    long double v;
    if (power == 9) {
      v = 0.5L * erfcl(3.6L - k * (80.0L / L));
      // Below 64 both factors apply. They do not depend on k, so the normalisation in
      // build_window_float cancels them; only the reciprocal kind 3 keeps them.
      if (L < 128) v *= 2.0L / 3.0L;
      if (L < 64) v *= 10.0L / 17.0L;
    } else if (power == 8) {
      long double x = (L / 2 - k) * 8.4L / L;
      v = powl(2.7L, -(x * x));
    } else {
      v = powl(sinl(angle), power);
      angle += step;
    }
    k++;
    return v;
  }
};

void build_window_float(int kind, int N, int power, float* w)
{
  if (N < 2) return;
  if (kind == 5 || kind == 6) {
    for (int k = 0; k <= N / 2; k++) w[k] = static_cast<float>(0.5L * erfcl(3.4L - 18.0L * k / N));
    if (kind == 6) {
      for (int k = 0; k < N / 2; k++) {
        // The 0.0005 bounds the result near 4000000 where the step is almost 0. The mirrored
        // writes land at N/2 and above, so no value still to be read is lost.
        float v = 1.0f / ((0.0005f + w[k]) * (0.0005f + w[k]));
        w[k] = v;
        w[N - 1 - k] = v;
      }
    }
    return;
  }
  if (power == 0) return;
  int L = (kind == 2) ? 2 * N : N;
  if (kind == 9) {
    tvkerr(124121);
    L = N;
  }
  int half = L / 2;
  // The values are produced twice, the first time only for their sum of
  // squares, so that no temporary array is needed.
  long double sum = 0;
  window_base first(power, L);
  for (int k = 0; k <= half; k++) {
    long double v = first.next();
    sum += v * v;
  }
  window_base base(power, L);
  if (kind == 3) {
    // The value for k = 0 is drawn only to advance the state: a sine power is 0 there and has no
    // reciprocal.
    base.next();
    w[0] = 1;
    for (int k = 1; k <= half; k++) w[k] = static_cast<float>(1.0L / base.next());
    return;
  }
  // Doubling the half sum approximates the whole window, so its mean square comes out near 1. A
  // long sine window of power 1 has a sum near L/4 and a scale near sqrt(2).
  long double scale = 1.0L / sqrtl(2.0L * sum / L);
  for (int k = 0; k <= half; k++) w[k] = static_cast<float>(base.next() * scale);
  if (kind == 4) {
    for (int k = 1; k < half; k++) w[L - k] = w[k];
  } else if (kind == 1) {
    // Pairs (w[m], w[m + L/2]) for the first radix-2 pass, with
    // w[m + L/2] = w[L/2 - m] by symmetry. Writing them in place would
    // overwrite base values still to be read, so they come from a copy.
    float* v = new (std::nothrow) float[half + 1];
    if (v == nullptr) {
      tvkerr(1032);
      return;
    }
    for (int k = 0; k <= half; k++) v[k] = w[k];
    for (int m = 0; m < half; m++) {
      // N = 8 gives the pairs (v0, v4), (v1, v3), (v2, v2), (v3, v1).
      w[2 * m] = v[m];
      w[2 * m + 1] = v[half - m];
    }
    delete[] v;
  }
}

// Powers 8 and 9 are plain sine powers here, unlike in window_base.
void build_window_int16(int mode, int N, int power, int16_t* w)
{
  if (power == 0 || N < 2) return;
  long double step = 3.14159265358979323846264338327950288L / N;
  long double angle = 0;
  auto store = [](long double v) {
    long double t = truncl(v);
    if (t > 32767) t = 32767;
    if (t < -32768) t = -32768;
    return static_cast<int16_t>(t);
  };
  if (mode == 0) {
    for (int k = 0; k < N; k++) {
      w[k] = store(powl(sinl(angle), power) * 32768.5L);
      angle += step;
    }
    return;
  }
  if (mode == 3) {
    for (int i = 0; i < 4; i++) w[i] = 16384;
    angle += step;
    for (int k = 1; k <= N / 2; k++) {
      // 16384 stands for 1.0, so reciprocals of about 2 or more saturate at 32767. The array needs
      // 4 (N/2 + 1) entries.
      int16_t v = store(0.5L / powl(sinl(angle), power) * 32768.5L);
      for (int i = 0; i < 4; i++) w[4 * k + i] = v;
      angle += step;
    }
    return;
  }
  for (int k = 0; k < N / 2; k++) {
    int16_t v = store(powl(sinl(angle), power) * 32768.5L);
    for (int i = 0; i < 4; i++) w[4 * k + i] = v;
    angle += step;
  }
}
