// The radar graph.
#pragma once

// Body of the thread Radr.
void radar_loop();
