// What the TX set-up menu's two screens share: the wait on semaphore 7
// that also gives way to a key, and the stop of their processing.
#pragma once

// Waits for the next post of semaphore 7. False on kill_flag or when a key
// is waiting; the time-outs in between are not counted as posts.
bool screen_wait_tx_block();
// Ends a screen's processing: the transmit output and input marked
// closed, TxAD stopped, "txmem" freed, semaphore 7 closed.
void stop_tx_screen_processing();
void cw_setup_screen();
void speech_processor_screen();
