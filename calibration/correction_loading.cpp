// Receiver corrections at receive start. Until the correction files are
// read here, a live run starts with the flat default; a played raw
// recording gives its own filter block when it fits the transform.
#include "calibration/correction_loading.h"

#include <cstdlib>
#include <cstring>

#include "calibration/calibration_setup.h"
#include "frame/errors.h"
#include "frame/mode_params.h"
#include "frame/userint.h"
#include "io/file_bytes.h"
#include "io/raw_file.h"
#include "io/recording_lists.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"

std::atomic<int> correction_flags;

// The calibration block of kind at the played recording's position:
// header, words and trailer, the file left after it. Null after internal
// error short_error (short read) or mismatch_error (a header that does
// not describe a block, or a trailer that differs).
static float* read_recording_block(int kind, int32_t* head, int64_t* words, int short_error,
                                   int mismatch_error)
{
  FILE* f = recording_file;
  int32_t tail[calibration_head_words];
  if (f == nullptr || !read_calibration_head(f, head)) {
    tvkerr(short_error);
    return nullptr;
  }
  *words = calibration_block_words(head, kind, ui.rx_rf_channels);
  int64_t here = ftello(f), end = -1;
  if (here >= 0 && fseeko(f, 0, SEEK_END) == 0) end = ftello(f);
  if (*words < 0 || here < 0 || end < 0 || fseeko(f, here, SEEK_SET) != 0) {
    tvkerr(mismatch_error);
    return nullptr;
  }
  if (*words * 4 + 4 * calibration_head_words > end - here) {
    tvkerr(short_error);
    return nullptr;
  }
  auto* data = static_cast<float*>(malloc(size_t(*words) * 4 + 4));
  if (data == nullptr || !read_exact(f, data, size_t(*words) * 4) || !read_calibration_head(f, tail)) {
    free(data);
    tvkerr(short_error);
    return nullptr;
  }
  if (memcmp(head, tail, sizeof tail) != 0) {
    free(data);
    tvkerr(mismatch_error);
    return nullptr;
  }
  // The file's words are little-endian, as the host's.
  return data;
}

static bool playing_raw_block(int bit)
{
  return file_input_state.load() == 2 && wav_input == 0 && (raw_save_flags & bit) != 0;
}

// STAND-IN: only a per-bin correction of the run's own transform size is
// installed from a recording; a time-domain response or another size
// would need the resampling of the calibration unit, and gives the flat
// default.
static bool install_recorded_filter(const int32_t* head, const float* data)
{
  if (head[7] != 0 || head[1] != fft1_size || fft1_filtercorr == nullptr || fft1_desired == nullptr)
    return false;
  memcpy(fft1_filtercorr, data, size_t(fft1_size) * size_t(rf_floats) * 4);
  memcpy(fft1_desired, data + int64_t(fft1_size) * rf_floats, size_t(fft1_size) * 4);
  return true;
}

void load_filter_corrections()
{
  if (playing_raw_block(raw_filter_block)) {
    int32_t head[calibration_head_words];
    int64_t words = 0;
    float* data = read_recording_block(raw_filter_block, head, &words, 1198, 1059);
    if (data == nullptr) return;
    bool installed = install_recorded_filter(head, data);
    free(data);
    if (installed) {
      correction_flags.fetch_or(1, std::memory_order_relaxed);
      return;
    }
  }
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
  if ((ui.rx_input_mode & 4) && playing_raw_block(raw_iq_block)) {
    int32_t head[calibration_head_words];
    int64_t words = 0;
    float* data = read_recording_block(raw_iq_block, head, &words, 1053, 1060);
    if (data == nullptr) return;
    // STAND-IN: the segment table is not expanded into fft1_iqcorr until
    // the I/Q calibration is built; the run has no I/Q correction.
    iqcal_segments.store(head[0]);
    free(data);
  }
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
