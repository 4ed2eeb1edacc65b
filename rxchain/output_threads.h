// The receive output threads: RxDA owns the output device and the
// resampler, RxDB feeds wave output from the output ring.
#pragma once

#include <atomic>
#include <cstdint>

void rx_output_loop();
void rx_output_feed_loop();

// RxDA's delay trim at every run start: skips baseband samples until the
// total delay is near the goal; false when the command changed or the run
// stops.
bool trim_output_delay();

// The D/A sync averages of one run: the total delay is averaged over 15
// checks, the first average is the reference, and later averages correct
// the resampler's ratio towards it.
struct da_sync_state {
  double reference, prev_avg, last_avg, sum;
  int count;
  double ratio_time, check_time;
};
void start_da_sync(da_sync_state* s, double now);
// Takes one total delay (seconds) checked at `now`; false at a sync error
// (the delay more than 0.5 s from the reference): the caller restarts.
bool take_da_sync_delay(da_sync_state* s, double delay, double now);
// One D/A sync check at `now`, at most one each T seconds, with live input
// and while a recording plays in real time: true at a sync error, which
// it has shown and answered with a narrowband restart.
bool check_da_sync(da_sync_state* s, double now, double T);

// RxDB's pacing counter (RxDA sets it, RxDB counts it).
extern std::atomic<int> rxdb_start_count;
// 1 once the played rate is being measured.
extern std::atomic<int> output_running;
extern std::atomic<int> da_sync_errors;
extern std::atomic<int> rx_underrun_count;
extern int64_t blocks_written;
