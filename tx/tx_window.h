// The TX control window.
#pragma once

void show_tx_info();
