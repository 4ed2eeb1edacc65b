#include "rxchain/output_resampler.h"

uint8_t* rx_output_ring = nullptr;
int rx_output_size = 0;
int rx_output_mask = 0;
std::atomic<int> rx_output_write_pos{0};
std::atomic<int> rx_output_read_pos{0};
