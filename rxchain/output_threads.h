// The receive output threads: RxDA owns the output device and the
// resampler, RxDB feeds wave output from the output ring.
#pragma once

void rx_output_loop();
void rx_output_feed_loop();
