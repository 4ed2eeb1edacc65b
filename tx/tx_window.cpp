// The TX control window.
#include "tx/tx_window.h"

// STAND-IN: the TX window fields; nothing is drawn
void show_tx_info() {}
