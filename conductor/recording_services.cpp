// Connects the recording and playback routines to the hooks the main
// menu, the mode set-up, the command keys and the input path call.
#include "conductor/command_thread.h"
#include "conductor/main_menu.h"
#include "frame/mode_params.h"
#include "io/file_playback.h"
#include "io/raw_file.h"
#include "io/raw_to_wav.h"
#include "io/recording_lists.h"
#include "io/wav_file.h"
#include "rxchain/input_path.h"
#include "rxchain/receive_buffers.h"

void install_recording_services()
{
  open_input_recording_hook = open_input_recording;
  raw_to_wav_converter_hook = raw_to_wav_converter;
  close_input_recording_hook = close_input_recording;
  clear_playback_positions_hook = clear_playback_positions;
  recording_name_hook = [] { return static_cast<const char*>(recording_name); };
  toggle_raw_recording_hook = toggle_raw_recording;
  toggle_audio_recording_hook = [] { toggle_audio_recording(0); };
  audio_recording_state_cell = &audio_recording_on;
  edit_playback_times_hook = edit_playback_times;
  // The append stops the recording itself after a short write.
  raw_recording_write_hook = [](const uint8_t* data, int bytes) {
    write_raw_recording_block(data, bytes);
    return bytes;
  };
  close_raw_recording = stop_raw_recording;
}
