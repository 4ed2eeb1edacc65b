// The Perseus receiver.
#include "io/perseus.h"

#include "frame/threads.h"

// STAND-IN: the Perseus input; follows the thread protocol only
void perseus_input_thread() { idle_thread_protocol(THREAD_PERS); }

// STAND-IN: the receiver is never opened yet, so there is nothing to close
void close_perseus() {}

// STAND-IN: no Perseus is looked for yet; the library, the dialogue and "par_perseus" are missing
void perseus_setup() {}
