// Receiver corrections at receive start. Until the correction files are
// read here, every run starts with the flat default.
#include "calibration/correction_loading.h"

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
