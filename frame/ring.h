// Rings of a power-of-two size: positions are kept modulo the size by
// masking with size - 1, and the writer's and the reader's positions are
// published separately (release after the contents, acquire before them).
#pragma once

// What lies between the reader's position r and the writer's position w
// of a ring with that mask: the elements written and not yet taken.
inline int ring_fill(int w, int r, int mask) { return (w - r) & mask; }
