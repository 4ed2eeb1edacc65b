// Receiver corrections at receive start. Until the correction files are
// read here, every run starts with the flat default.
#include "calibration/correction_loading.h"

#include "frame/errors.h"
#include "frame/mode_params.h"
#include "frame/userint.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"

std::atomic<int> correction_flags;

void load_filter_corrections()
{
  if (fft1_filtercorr != nullptr) {
    for (int k = 0; k < fft1_size; k++) {
      for (int c = 0; c < rf_floats / 2; c++) {
        fft1_filtercorr[k * rf_floats + 2 * c] = 1.0f;
        fft1_filtercorr[k * rf_floats + 2 * c + 1] = 0.0f;
      }
    }
  }
  if (fft1_desired != nullptr)
    for (int k = 0; k < fft1_size; k++) fft1_desired[k] = 1.0f;
  correction_flags.fetch_and(~1, std::memory_order_relaxed);
}

void load_iq_corrections()
{
  if (fft1_iqcorr != nullptr)
    for (int k = 0; k < fft1_size * rf_floats; k++) fft1_iqcorr[k] = 0.0f;
  correction_flags.fetch_and(~2, std::memory_order_relaxed);
}

std::atomic<int> fft1_first_used_bin;
std::atomic<int> fft1_last_used_bin;
std::atomic<int> fft1_mirror_first_bin;
int wg_first_bin;

void set_fft1_used_range()
{
  wg_first_bin = 0;
  wg_last_bin = fft1_size - 1;
  if (genparm.enable_second_fft != 0 || (ui.network_flag & network_fft1_send)) {
    fft1_first_used_bin = 0;
    fft1_last_used_bin = fft1_size - 1;
    wide_sum_slice = 0;
    fft1_mirror_first_bin = 0;
    if ((correction_flags.load(std::memory_order_relaxed) & 1) && fft1_desired != nullptr) {
      int first = -1, last = -1;
      for (int k = 0; k < fft1_size; k++) {
        if (fft1_desired[k] >= 0.5f) {
          if (first < 0) first = k;
          last = k;
        }
      }
      if (first < 0 || last - first < fft1_size / 32) tvkerr(1057);
    }
    return;
  }
  int first = wg_first_bin;
  int last = wg_last_bin;
  fft1_first_used_bin = first;
  fft1_last_used_bin = last;
  wide_sum_slice = first;
  int other = fft1_size - 1 - last;
  fft1_mirror_first_bin = first < other ? first : other;
}
