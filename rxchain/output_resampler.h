// The output ring between the output resampler (written by RxDA) and the
// device side (read in whole blocks by RxDB or the PortAudio callback).
#pragma once

#include <atomic>
#include <cstdint>

// Bytes of frames at the output rate; rx_output_size is a power of two.
extern uint8_t* rx_output_ring;
extern int rx_output_size;
extern int rx_output_mask;
extern std::atomic<int> rx_output_write_pos;
extern std::atomic<int> rx_output_read_pos;
