// Raw recordings: the receive input as the input threads deliver it, behind
// a header that describes the input and copies of the receiver's
// corrections. Key S starts and stops a recording, the common input path
// appends every block, and the header is read back for playback and for
// the RAW to WAV converter.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

// The fastest input any device gives, samples per second per channel; a
// recording or .wav file that claims more (or 0 or less) is refused.
constexpr int max_input_speed = 3000000;

// Bytes of the header with the marker, and of one calibration block's
// header (and of its trailer).
constexpr int raw_header_bytes = 41;
constexpr int calibration_head_words = 10;

// Save-flag bits: which calibration blocks follow the header.
constexpr int raw_filter_block = 1;
constexpr int raw_iq_block = 2;

// The header fields in file order; marker is 1 when the file began with
// the -1 marker (else start time and frequency are 0 and direction +1).
struct raw_file_header {
  int marker;
  double start_time;  // seconds of the day
  double frequency;   // MHz
  int32_t direction;  // +1 or -1
  int32_t rx_input_mode;
  int32_t rx_rf_channels;
  int32_t rx_ad_channels;
  int32_t rx_ad_speed;
  uint8_t save_flags;
};

// Writes the header with its marker at f's position. False on a short
// write.
bool write_raw_file_header(FILE* f, const raw_file_header* h);
// Reads the header at f's position and checks every field: direction +1
// or -1, input mode 0..127, 1 or 2 RF channels, 1..4 A/D channels equal to
// the RF channels or twice them, speed 1..max_input_speed. 0 when read and
// accepted, 1 on a short read or a bad field.
int read_raw_file_header(FILE* f, raw_file_header* h);

// A frequency (MHz) and a start time (seconds) as a recording or a peer
// may carry them: finite and within what any receiver and clock give.
bool plausible_frequency_mhz(double mhz);
bool plausible_start_time(double seconds);

// Whether path names the recording open as input (the same file, by
// device and inode); a recording is never written over the one it plays.
bool names_open_input(const char* path);
// Waits until a recording's writer has left its block (busy 0); at the
// program's exit for a while only: false when it is still inside.
bool wait_for_recording_writer(const std::atomic<int>& busy);
// "what" and the system's text of err in the wide graph's message line
// of the recordings.
void show_recording_failure(const char* what, int err);
// The refusal of such a name, in the name box from row on.
void show_playing_file_error(const char* path, int row);

// Words (32 bits) between a calibration block's header and its trailer
// (kind raw_filter_block or raw_iq_block), -1 when the header does not
// describe a block of rf RF channels.
int64_t calibration_block_words(const int32_t head[calibration_head_words], int kind, int rf);
// Reads a block's ten-word header at f's position.
bool read_calibration_head(FILE* f, int32_t head[calibration_head_words]);

// The start time (seconds of the day) read from a played recording; its
// save flags are raw_save_flags (frame/mode_params.h).
extern double recording_start;
// 1 while the writer is inside a block write (tests set it too).
extern std::atomic<int> raw_write_busy;

// Key S: asks for a name and starts a recording, or stops the running one.
// Starts nothing while a .wav file is played (its header would describe
// the .wav's samples, not the ring's).
void toggle_raw_recording();
// Stops a running recording (key S, a short write, the end of a run):
// after it returns the input thread no longer writes to the file. Safe
// from several threads at once.
void close_raw_recording();
// The common input path's append: writes one block (16-bit or packed
// 18-bit bytes) while the recording is on and returns the bytes written.
// A short write stops the recording at once; the toggle the input path
// then calls on this thread starts nothing.
int raw_recording_write(const uint8_t* data, int bytes);

// Opens path for input and reads its header into ui, fg, recording_start,
// passband_direction and raw_save_flags; the file (raw_file) stays
// positioned at the first calibration block. 0 when accepted; 1 after the
// message has been shown and a key awaited.
int open_raw_recording(const char* path);
// Reads past the calibration blocks of the open recording and checks each
// trailer against its header; stores the I/Q block's segment count in
// iqcal_segments. 1 when all agree, 0 after "ERROR. File corrupted".
int check_raw_calibration_blocks();

// The letter of a running recording in the wide graph: column 1 "S" for
// raw, column 2 "W" for audio (counted from the right edge), a blank when
// off.
void show_recording_letter(int column, bool on);
