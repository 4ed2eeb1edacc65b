// Any .wav file's chunks (RIFF, fmt, the receiver and auxiliary chunks,
// data): accepted only with a format the input can play, the file then at
// its first sample inside the file; otherwise a header error number.
#include <cmath>

#include "fuzz/fuzz_util.h"
#include "io/raw_file.h"
#include "io/wav_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  fuzz::enter_folder();
  fuzz::write_file("recording.wav", data, size);
  FILE* f = fopen("recording.wav", "rb");
  FUZZ_CHECK(f != nullptr);
  wav_input_format w;
  int r = read_wav_header(f, int64_t(size), &w);
  if (r == -1) {
    long pos = ftell(f);
    FUZZ_CHECK(pos >= 0 && size_t(pos) <= size);
    FUZZ_CHECK(w.channels >= 1 && w.channels <= 4);
    FUZZ_CHECK(w.rate >= 1 && w.rate <= max_input_speed);
    FUZZ_CHECK(w.bytes_per_sample >= 1 && w.bytes_per_sample <= 4);
    FUZZ_CHECK(std::isfinite(w.start_time) && std::isfinite(w.frequency));
  } else {
    FUZZ_CHECK(r >= 0);
  }
  fclose(f);
  return 0;
}
