// The Perseus receiver.
#pragma once

// Body of the thread Pers.
void perseus_input_thread();
// Closes the receiver and releases its library.
void close_perseus();
