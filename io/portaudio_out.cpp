#include "io/portaudio_out.h"

#include <portaudio.h>

std::atomic<int> portaudio_ready{0};

void terminate_portaudio()
{
  // Nothing to release when the library was never started; an error here
  // would only replace the number of the fault that ended the program.
  if (portaudio_ready.load() != 1) return;
  Pa_Terminate();
  portaudio_ready.store(0);
}
