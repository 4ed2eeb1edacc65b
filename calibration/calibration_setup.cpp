// The calibration menu and the values of the calibration, A/D test and
// hardware-tune screens.
#include "calibration/calibration_setup.h"

#include "frame/threads.h"

std::atomic<float> adtest_scale{1.0f};
std::atomic<int> adtest_channel{0};
std::atomic<int> adtest_key_count{0};

std::atomic<float> cal_yscale{1.0f};
std::atomic<float> cal_xscale{1.0f};
std::atomic<int> cal_time_view{0};
std::atomic<int> iqcal_restart{0};
std::atomic<int> iqcal_segments{1};
std::atomic<int> iqcal_ram_state{0};
std::atomic<float> cal_pulse_first{-1.0f};

std::atomic<int> tune_block_bytes{0};
std::atomic<int> tune_nominal_gain{0};

void calibration_menu()
{
  if (kill_flag.load(std::memory_order_relaxed)) return;
}

// The calibration screens don't exist yet, so there is nothing to act on.
void write_iq_corrections() {}
void compute_iq_corrections() {}
void write_filter_corrections(int) {}
int compute_filter_corrections() { return 0; }
void corrections_to_calibration_ram() {}
