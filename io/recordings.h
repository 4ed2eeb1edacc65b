// Raw and .wav recordings: opening a recording for playback.
#pragma once

// Opens the recording the user picks for playback (how: the main-menu key's
// choice; -1 reopens the one that reached its end). 0 on success.
int open_input_recording(int how);
