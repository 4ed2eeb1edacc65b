// The receive output threads.
#include "rxchain/output_threads.h"

#include "frame/threads.h"

// STAND-IN: the output device, the resampler and the start handshake's work; follows the thread protocol and parks on command 11
void rx_output_loop() { idle_thread_protocol(THREAD_RXDA); }

// STAND-IN: feeding wave output block by block; follows the thread protocol only
void rx_output_feed_loop() { idle_thread_protocol(THREAD_RXDB); }
