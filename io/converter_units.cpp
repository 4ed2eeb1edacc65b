#include "io/converter_units.h"

#include "frame/services.h"
#include "frame/userint.h"

std::atomic<int> parport_usable{0};

void set_parport_usable()
{
  parport_usable.store(ui.parport != 0 && init_parport_pins() != 0 ? 1 : 0);
}

// STAND-IN: the parallel-port test screen
void parport_test_screen() {}

// STAND-IN: the converter units' bit-serial protocol
void unit_protocol_step() {}

// STAND-IN: reading the hand key
void read_hand_key() {}
