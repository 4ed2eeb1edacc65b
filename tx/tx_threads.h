// The transmitter's threads: TxAD reads the microphone or the key, TxDA
// writes the transmit signal.
#pragma once

void tx_input_loop();
void tx_output_loop();
