// A stand-in for the transmit sound operations: its open accepts every
// device, its reads serve blocks from a synthetic source, its writes keep
// every D/A block, and its output queue drains on a virtual clock that
// advances with the input read.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

struct tx_double_record {
  std::mutex lock;
  // The source: sample value of frame f, channel c, in integer units of
  // the input's sample size.
  double (*source)(int64_t frame, int channel) = nullptr;
  int64_t next_frame = 0;
  // Input blocks a read may still serve; a read waits up to 100 ms for one.
  std::atomic<int> blocks_allowed{0};
  std::atomic<int> reads_entered{0};
  // Output queue in frames and its drain: "Tx da speed" x (1 + offset)
  // per second of input read.
  double queue = 0;
  double drain_offset = 0;
  // Every D/A block written, and with it the transmit switch state and
  // the queue before the block was added.
  std::vector<std::vector<uint8_t>> blocks;
  std::vector<int> switch_on;
  std::vector<double> queue_before;
  // Called after each write with the block's number (under no lock).
  void (*on_write)(int block) = nullptr;
  // Block bytes the open hands back for the transmit output (0: as asked).
  int open_block_bytes = 0;
  int buffer_blocks = 16;
  // Not 0: the open reports this internal error, as the platform's does.
  int open_error = 0;
  int opens = 0;
};
extern tx_double_record tx_double;

// Back to an empty record (source and hooks cleared).
void reset_tx_double();
