// The file playback input thread Rxfi: plays the open raw or .wav
// recording (or a synthetic test signal in its place) into timf1 one input
// block at a time, in real time or as fast as the processing threads
// allow, and the dialogue that sets the playback's start and stop times.
#pragma once

#include <atomic>
#include <cstdint>

// Blocks delivered since the beginning of the recording's data; after the
// end it restarts at 2 and goes on counting.
extern std::atomic<double> playback_block_count;
// Where playback starts (-1: the beginning of the data) and its file
// position; where it stops (-1: at the end).
extern std::atomic<double> playback_start_block;
extern std::atomic<int64_t> playback_start_pos;
extern std::atomic<double> playback_stop_block;
// File position of the first sample block.
extern std::atomic<int64_t> recording_data_pos;

// Synthetic signal state, zeroed at every receive start.
extern double synthetic_phase;
extern double synthetic_sweep;
extern double synthetic_tone2_phase;
extern int synthetic_block_counter;

// Playback held by Cmds Shift+F3 and by the playback-times dialogue (the
// monitor shows no stall while it is set).
extern std::atomic<int> playback_paused;
// 1 while Rxfi stands at its pause step (it reads no file meanwhile).
extern std::atomic<int> playback_pause_reached;

// Seconds of the day of the block being played: the recording's start time
// plus the blocks played so far (the input path's time stamps).
double playback_block_seconds();
// Start and stop blocks back to -1 (the main menu, before every key).
void clear_playback_positions();
// The synthetic state to zero (every receive start).
void clear_synthetic_signal();

// Thread body of Rxfi.
void file_input_thread();
// Cmds key F: the playback-times dialogue.
void edit_playback_times();

// File bytes of one input block for an input mode.
int file_bytes_per_block(int rx_input_mode);
// Converts got bytes of file samples (at most file_bytes_per_block) into
// block (block_bytes of snd[RXAD]); the rest of the block is zeroed.
// Returns the block bytes the file's samples filled.
int convert_file_block(const uint8_t* file, int got, int rx_input_mode, uint8_t* block);
// float32 sample to a 32-bit sample: saturating, NaN gives 0.
int32_t float_to_sample32(float v);
// The synthetic signal into one block.
void make_synthetic_block(uint8_t* block);
// A playback time "hh.mm.ss" (missing fields 0) to seconds of the day;
// -1 when it is not a valid time.
int parse_playback_time(const char* text);
