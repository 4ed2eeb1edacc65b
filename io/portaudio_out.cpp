#include "io/portaudio_out.h"

#include <portaudio.h>

#include "frame/errors.h"
#include "frame/userint.h"

std::atomic<int> portaudio_ready{0};

void terminate_portaudio()
{
  // Nothing to release when the library was never started; an error here
  // would only replace the number of the fault that ended the program.
  if (portaudio_ready.load() != 1) return;
  Pa_Terminate();
  portaudio_ready.store(0);
}

void start_or_stop_portaudio()
{
  bool wanted = (ui.native_alsa & 30) != 0;
  bool ready = portaudio_ready.load() == 1;
  if (wanted == ready) return;
  if (wanted) {
    if (Pa_Initialize() < 0) {
      tvkerr(847297);
      return;
    }
    portaudio_ready.store(1);
  } else {
    if (Pa_Terminate() < 0) {
      tvkerr(847298);
      return;
    }
    portaudio_ready.store(0);
  }
}
