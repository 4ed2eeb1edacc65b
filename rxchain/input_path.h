// The common input path: what every input thread does with each block it
// has written into timf1, whatever the device: screen pacing, converter
// units, hand key, time stamp, raw recording, network packets, the test
// truncation, the A/D peaks, and publishing the new data to Wdsp.
#pragma once

#include <atomic>
#include <cstdint>

// Input blocks per screen wake, and the blocks left until the next one.
// Set by the input thread when it starts (start_rx_input_block_pacing).
extern int screen_block_interval;
extern int screen_block_countdown;

// Non-zero while the converter-unit protocol has a command in progress;
// the time of its last step (hires_seconds).
extern std::atomic<int> unit_protocol_state;
extern double unit_step_time;

// statistics_reset_count at the last restart of ad_peak.
extern int ad_peak_reset_seen;
// The time stamp of the last block (ms since midnight UTC, 0 without a
// stream sent).
extern int rx_block_time_stamp;

// Blocks that the input wrote over timf1 bytes Wdsp still needed (the
// transform overlap before timf1_read_pos up to the previous write
// position). Wdsp takes the count at its overload check and resynchronises.
extern std::atomic<int> timf1_lapped_count;

// Every input block since the program started (never cleared): the
// narrowband output start measures its time limit in input time.
extern std::atomic<int> rx_input_blocks_total;

// Each input thread calls this for every block once it has written the
// block at timf1 + timf1_block_pos and advanced timf1_write_pos past it.
void finish_rx_input_block(uint8_t* block);

// Sets screen_block_interval to a tenth of a second of blocks (at least
// one block) and the countdown to it; called by an input thread at start.
void start_rx_input_block_pacing();

// ---- services of the input side that tests observe -------------------------
// The input path calls the converter units, the playback clock, the raw
// recording and the network streams and reports of io/ directly; a short
// write of the recording stops it.
