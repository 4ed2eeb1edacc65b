// The selective limiter and the pulse blanker on timf2.
#include "interference/limiter_blanker.h"

#include "rxchain/receive_sizes.h"

// STAND-IN: the limiter's weights and the pulse blanker; timf2 is published unchanged
void sellim_blanker()
{
  timf2_ready_pos.store(timf2_write_pos.load(std::memory_order_relaxed), std::memory_order_release);
}
