// The receive output threads: RxDA owns the output device and the
// resampler, RxDB feeds wave output from the output ring.
#pragma once

#include <atomic>
#include <cstdint>

void rx_output_loop();
void rx_output_feed_loop();

// RxDB's pacing counter (RxDA sets it, RxDB counts it).
extern std::atomic<int> rxdb_start_count;
// 1 once the played rate is being measured.
extern std::atomic<int> output_running;
extern std::atomic<int> da_sync_errors;
extern std::atomic<int> rx_underrun_count;
extern int64_t blocks_written;
