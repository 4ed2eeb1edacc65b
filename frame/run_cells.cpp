/*
 * Gives the shared run cells their storage and constant start values, in place before any thread
 * or static constructor can read them.
 */
#include "frame/run_cells.h"

std::atomic<int> input_thread_index{0};
std::atomic<int> run_tx_enabled{0};
std::atomic<int> bfo_mode{1};
std::atomic<int> monitor_running{0};
std::atomic<int> run_started{0};
std::atomic<int> input_block_count{0};
std::atomic<int> frequency_from_input{0};
std::atomic<float> process_cpu_load{-1.0f};
// Static storage starts each load at 0, not at the -1 that marks unknown above.
std::atomic<float> thread_cpu_load[thread_count];
std::atomic<int> cpu_load_request{0};
std::atomic<int> development_counters[development_counter_count];

std::atomic<int> statistics_reset_count{0};
std::atomic<int> fast_processing{0};
std::atomic<int> synthetic_input{0};
std::atomic<double> delay_screen_start{0.0};

std::atomic<double> last_paint_time{0.0};
