// Raw and .wav recordings.
#include "io/recordings.h"

// STAND-IN: the file selection and the header reading; no recording is ever found
int open_input_recording(int) { return 1; }

// STAND-IN: the raw-to-wav converter
void raw_to_wav_converter() {}

// STAND-IN: no recording is ever open
void close_input_recording() {}

// STAND-IN: no recording is ever selected
const char* recording_name() { return ""; }

// STAND-IN: no raw recording is ever started, so every write succeeds
int raw_recording_write(const uint8_t*, int bytes) { return bytes; }

// STAND-IN: starting and stopping the raw recording
void toggle_raw_recording() {}

// STAND-IN: starting and stopping the audio recording
void toggle_audio_recording() {}

// STAND-IN: no raw recording is ever written
void close_raw_recording() {}
