// The network inputs and the control link between stations.
#pragma once

// Bodies of the threads Rxrn and Rxfn (the received multicast streams)
// and Serv (the master's TCP control server).
void net_raw_input_thread();
void net_fft1_input_thread();
void control_server_thread();
