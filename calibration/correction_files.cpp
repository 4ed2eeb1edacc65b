// Names of the mode's correction files.
#include "calibration/correction_files.h"

#include <cstdio>

#include "frame/mode_params.h"

static void correction_filename(char* buffer, const char* ending)
{
  int m = mode_index.load();
  if (m < 0 || m >= mode_count) m = 0;
  const char* base = mode_file_names[m];
  // Every mode file name begins "par".
  snprintf(buffer, 64, "dsp%s%s", base + 3, ending);
}

void filter_correction_filename(char* buffer) { correction_filename(buffer, "_corr"); }
void iq_correction_filename(char* buffer) { correction_filename(buffer, "_iqcorr"); }
