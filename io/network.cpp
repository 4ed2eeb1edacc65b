// The network inputs and the control link between stations.
#include "io/network.h"

#include "frame/threads.h"

// STAND-IN: the raw and baseband network input; follows the thread protocol only
void net_raw_input_thread() { idle_thread_protocol(THREAD_RXRN); }

// STAND-IN: the FFT1 network input; follows the thread protocol only
void net_fft1_input_thread() { idle_thread_protocol(THREAD_RXFN); }

// STAND-IN: the TCP control server; follows the thread protocol only
void control_server_thread() { idle_thread_protocol(THREAD_SERV); }
