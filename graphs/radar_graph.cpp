// The radar graph.
#include "graphs/radar_graph.h"

#include "frame/threads.h"

// STAND-IN: the radar graph's drawing; follows the thread protocol only
void radar_loop() { idle_thread_protocol(THREAD_RADR); }
