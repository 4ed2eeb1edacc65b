// Names of the mode's correction files: the mode's parameter-file name with
// its leading "par" turned into "dsp", then "_corr" or "_iqcorr"; no
// directory.
#pragma once

// Buffers of at least 64 bytes.
void filter_correction_filename(char* buffer);
void iq_correction_filename(char* buffer);
