// .wav files: the receive audio output recorded on key W (and the RAW to
// WAV converter's output), and .wav recordings opened as input.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

// The data bytes a .wav may hold; the placeholder of a running recording.
constexpr int wav_max_data_bytes = 2147483647;
constexpr int wav_header_bytes = 44;

// 0 off, 1 on; -1 right after a failed create (the caller resets it).
extern std::atomic<int> audio_recording_on;
// Data bytes written so far (never above wav_max_data_bytes).
extern int64_t audio_bytes_written;
// The open output file.
extern FILE* wav_file;
// 1 while the writer is inside a block write (tests set it too).
extern std::atomic<int> wav_write_busy;

// With wav_max_data_bytes: remembers the position and writes the header
// there; with any other count: goes back to it and writes the header with
// that count. The format is rx_da_channels channels of rx_da_bytes bytes at
// genparm "Output sampling speed (Hz)". Failures are internal errors 1114
// (position), 1111 (moving back) and 1112 (short write); 0 on success.
int write_wav_header(int data_bytes);

// Key W (row 0), the RxDA thread after a failed write, and the converter
// (its own row): asks for a name and starts the recording, or stops it.
void toggle_audio_recording(int row);
// Stops a running recording: the header gets the true sizes and the file
// is closed; the output thread no longer writes after it returns. Safe
// from the output thread itself.
void stop_audio_recording(int row);
// Appends bytes and counts them; false, writing nothing, when the count
// would pass wav_max_data_bytes, and false after a short write.
bool append_wav_bytes(const uint8_t* data, int bytes);
// The output thread's append of one block while the recording is on; a
// short write or a full file stops the recording.
void write_audio_recording_block(const uint8_t* data, int bytes);

// What a .wav input's header says.
struct wav_input_format {
  int format_tag;
  int channels;
  int rate;
  int bytes_per_sample;
  int rx_input_mode;  // 8, 0, 9 or 65
  int has_start;      // an "rcvr" or "auxi" chunk was honoured
  double start_time;  // seconds of the day
  double frequency;   // MHz
};
// Reads the header of the .wav at f's start (file_size bytes long). -1
// when accepted, f then at the first sample; otherwise the header error
// number.
int read_wav_header(FILE* f, int64_t file_size, wav_input_format* w);

// Opens the recording chosen from "adwav" (select as for
// open_input_recording) and reads its header into ui, recording_start and
// fg. 0 when the file is open at its first sample, 1 otherwise.
int open_wav_recording(int select);
