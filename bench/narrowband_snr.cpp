// Signal-to-noise loss of the narrowband chain: a carrier in complex white
// noise enters timf3 (the first mixer's output) and leaves as the detector
// output of SSB; its S/N there is set against an ideal filter as wide as
// the baseband filter's half-amplitude width. Prints the loss in dB for a
// few filter settings.
#include <cmath>
#include <complex>
#include <cstdio>
#include <random>

#include "bench/scratch_dir.h"
#include "frame/errors.h"
#include "frame/fonts/fonts.h"
#include "frame/mode_params.h"
#include "frame/run_cells.h"
#include "frame/screen.h"
#include "frame/userint.h"
#include "graphs/baseband_buffers.h"
#include "graphs/baseband_filter.h"
#include "graphs/baseband_graph.h"
#include "graphs/graph_setup.h"
#include "rxchain/baseband.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"
#include "rxchain/third_fft.h"
#include "tests/rxchain/rx_settings.h"

static void settings()
{
  set_rx_test_settings();
  text_grid.advance = 8;
  text_grid.line_height = 12;
  genparm.first_fft_storage_time = 5;
  mode_index = mode_ssb;
}

// S/N loss in dB for one filter (flat and curved in Hz).
static double snr_loss(float flat, float curved)
{
  set_bg_defaults();
  bg.filter_flat = flat;
  bg.filter_curved = curved;
  mix2.size = -1;
  make_baseband_graph(0);
  if (error_number != 0) {
    std::fprintf(stderr, "flat %.0f Hz curved %.0f Hz: the baseband graph failed (internal error %d)\n", flat,
                 curved, error_number.load());
    return NAN;
  }
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0.0, 1.0);
  const double fs3 = timf3_sampling_speed, f0 = 0.25 * flat, A = 10.0;
  double phase = 0;
  auto write = [&](int n) {
    int w = timf3_write_pos.load();
    for (int i = 0; i < n; i++) {
      timf3[w] = float(A * std::cos(phase) + noise(rng));
      timf3[w + 1] = float(-A * std::sin(phase) + noise(rng));
      phase += 2 * M_PI * f0 / fs3;
      w = (w + rf_floats) & timf3_mask;
    }
    timf3_write_pos = w;
  };
  mix1_channel_freq[0] = 1000;
  timf3_read_pos = timf3_write_pos = 0;
  bb_fir_pos = 0;
  write(fft3_size);
  const int settle = 8, blocks = 400;
  std::complex<double> sum = 0;
  double power = 0;
  long count = 0;
  long k = 0;
  const double step = 2 * M_PI * f0 / baseband_sampling_speed;
  for (int b = 0; b < settle + blocks; b++) {
    fft3_transform_and_power();
    baseband_process();
    write(fft3_new_points);
    if (b < settle) {
      k += mix2.new_points;
      continue;
    }
    int p = baseband_write_pos.load();
    for (int i = mix2.new_points; i > 0; i--, k++) {
      const float* z = detector_output + 2 * ((p - i) & baseband_mask);
      std::complex<double> v(z[0], z[1]);
      // The carrier turned back to zero frequency.
      std::complex<double> d = v * std::polar(1.0, step * double(k));
      sum += d;
      power += std::norm(v);
      count++;
    }
  }
  std::complex<double> carrier = sum / double(count);
  double signal = std::norm(carrier), noise_out = power / count - signal;
  double snr_out = signal / noise_out;
  // An ideal filter of the half-amplitude width passes the carrier whole
  // and that share of the noise (2 units of power per timf3 sample).
  double snr_ideal = A * A / (2.0 * filter_bandwidth / fs3);
  std::printf("flat %6.0f Hz curved %6.0f Hz: width %7.1f Hz, baseband %6.0f Hz, loss %.3f dB\n", flat,
              curved, filter_bandwidth, baseband_sampling_speed, 10 * std::log10(snr_ideal / snr_out));
  return 10 * std::log10(snr_ideal / snr_out);
}

static int run()
{
  settings();
  if (compute_receive_sizes() != receive_sizes_done) return 1;
  allocate_receive_buffers(1);
  if (receive_block_handle == nullptr) return 1;
  // The wide graph on a picture of its own: without one its frame has
  // nowhere to go and the layout ends in an internal error.
  lay_out_wide_graph();
  if (error_number != 0) {
    std::fprintf(stderr, "the wide graph failed (internal error %d)\n", error_number.load());
    return 1;
  }
  const float filters[][2] = {{300, 0}, {500, 200}, {1200, 0}, {100, 50}};
  int status = 0;
  for (const auto& f : filters)
    if (!std::isfinite(snr_loss(f[0], f[1]))) status = 1;
  free_receive_buffers();
  return status;
}

int main()
{
  // The wide graph's layout saves its place (par_ssb_wg) where it runs.
  scratch_dir scratch;
  if (!scratch.enter()) {
    std::fprintf(stderr, "could not make a directory for the benchmark's files under /tmp\n");
    return 1;
  }
  int status = run();
  scratch.leave();
  return status;
}
