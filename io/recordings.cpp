// Raw and .wav recordings.
#include "io/recordings.h"

// STAND-IN: the file selection and the header reading; no recording is ever found
int open_input_recording(int) { return 1; }
