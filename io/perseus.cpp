#include "io/perseus.h"

// STAND-IN: no Perseus is looked for yet; the library loading, the
// dialogue and "par_perseus" are missing.
void perseus_setup() {}
