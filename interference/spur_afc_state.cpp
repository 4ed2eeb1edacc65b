// Spur-table and AFC start values and the spur shape table.
#include "interference/spur_afc_state.h"

#include <cmath>

#include "frame/mode_params.h"
#include "rxchain/fft/fft_kernels.h"
#include "rxchain/fft/fft_tables.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"

// Keeps the counters and fit constants shared by the spur canceller and the AFC as globals, zero
// until set, and builds the carrier shapes that the spur fit correlates against. Synthetic
// carriers in 256 steps between bins 3 and 4 pass through the finest FFT's window and a 256-point
// transform, and eight bins of each result become one real row. spur_shape_of takes seven
// neighbours out of such a row, so the table must be built before a fit runs.
std::atomic<int> no_of_spurs;
int spur_transform_no;
int spur_fit_length;
int spur_search_count;
int spur_fit_last;
int spur_smooth_len;
float spur_change_limit;
float spur_threshold_factor;
float spur_weight_old;
float spur_weight_new;
float spur_fit_sumsq;
int afc_delay;
int afc_min_filled;

void make_spur_shape_table()
{
  constexpr int n = 256;
  int power = genparm.enable_second_fft != 0 ? genparm.second_fft_window : genparm.first_fft_window;
  float window[n + 1];
  if (power == 0)
    for (int j = 0; j < n; j++) window[j] = 1.0f;
  else
    build_window_float(4, n, power, window);
  float table[n];
  uint16_t permute[n];
  init_fft_tables(0, 8, n, table, permute);
  float x[2 * n];
  for (int s = 0; s < n; s++) {
    double step = (3.0 + s / 256.0) * 2.0 * M_PI / n;
    for (int j = 0; j < n; j++) {
      double phi = j * step;
      x[2 * j] = float(std::sin(phi) * window[j]);
      x[2 * j + 1] = float(std::cos(phi) * window[j]);
    }
    fft_radix2_dif_perm16(n, 8, x, table, permute, 0);
    // Turn the carrier's phase so that the bins come out real.
    double ur = 0, ui_ = 0;
    for (int k = 0; k < 8; k++) {
      double re = x[2 * k], im = x[2 * k + 1];
      // Odd bins are negated because neighbouring bins of a windowed carrier alternate in sign and
      // would cancel in the sum; the squared magnitude lets the strong bins set the phase.
      double p = (re * re + im * im) * ((k & 1) ? -1 : 1);
      ur += p * re;
      ui_ += p * im;
    }
    double u = std::sqrt(ur * ur + ui_ * ui_);
    if (u > 0) {
      ur /= u;
      ui_ /= u;
    } else {
      ur = 1;
      ui_ = 0;
    }
    double row[8];
    double energy = 0;
    for (int k = 0; k < 8; k++) {
      // The alternating signs stay in the row; spur_shape_of matches them to the real bin number.
      row[k] = x[2 * k] * ur + x[2 * k + 1] * ui_;
      energy += row[k] * row[k];
    }
    double norm = energy > 0 ? 1.0 / std::sqrt(energy) : 0;
    for (int k = 0; k < 8; k++)
      if (spur_shape != nullptr) spur_shape[8 * s + k] = float(row[k] * norm);
  }
  if (spur_search_avg != nullptr)
    for (int i = 0; i < finest_size; i++) spur_search_avg[i] = 0;
}

std::atomic<int> spur_candidates_left;
std::atomic<int> wg_spur_inhibit;
std::atomic<int> afc_track_display;
