// The threads of the calibration and test tools.
#include "calibration/calibration_threads.h"

#include "frame/threads.h"

// STAND-IN: the filter calibration's measurement; follows the thread protocol, where command 5 only returns it to running
void filter_calibration_loop() { idle_thread_protocol(THREAD_C_FI); }


