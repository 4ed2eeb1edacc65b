// Raw and .wav recordings: opening a recording for playback.
#pragma once

#include <cstdint>

// Opens the recording the user picks for playback (how: the main-menu key's
// choice; -1 reopens the one that reached its end). 0 on success.
int open_input_recording(int how);

// The raw-to-wav converter of main-menu key 5.
void raw_to_wav_converter();
// Closes the recording being played after a run; the next set-up of the
// mode reopens it from the start.
void close_input_recording();
// The name of the selected recording for the mode menu ("" none).
const char* recording_name();
// Writes raw recording bytes, going on after interruptions and partial
// writes; returns the bytes written, fewer only on a real failure.
int raw_recording_write(const uint8_t* data, int bytes);
// Raw recording on or off (Cmds S).
void toggle_raw_recording();
// Audio recording on or off (Cmds W).
void toggle_audio_recording();
// Closes a raw recording being written (the end of a run).
void close_raw_recording();
