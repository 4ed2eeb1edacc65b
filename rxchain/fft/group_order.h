// An order of visiting the radix-4 groups of a first pass that uses up
// every cache line of its input at once where the table is the plain bit
// reversal.
#pragma once

// visit(g, s) does the groups g, g + s, g + 2s and g + 3s of Q groups (a
// power of two, at least 4). From Q = 16 on s = Q/4 and g = 4 B + C
// (C = 0..3) with B = bitrev(y), y = 0, 1, 2, ...: through the plain bit
// reversal these four groups read the 4 points of each of 4 cache lines
// (one line per point of a group), so every line is used up at once. Taken
// as runs of 4 consecutive groups instead, the 16 lines of a run would be
// used a point at a time, four times over; they lie a power of two apart,
// in one cache set, and leave the caches between the uses. Below 16 groups
// s = 1. Every group is visited once, whatever the table holds.
template <typename V>
void groups_in_column_order(int Q, V visit)
{
  if (Q < 16) {
    for (int g = 0; g + 3 < Q; g += 4) visit(g, 1);
    return;
  }
  int runs = Q / 16, s = Q / 4;
  // bitrev(y) over the bits of y < runs, by a reversed-carry increment
  int rev = 0;
  for (int y = 0; y < runs; y++) {
    for (int C = 0; C < 4; C++) visit(4 * rev + C, s);
    int bit = runs >> 1;
    while (bit && (rev & bit)) {
      rev ^= bit;
      bit >>= 1;
    }
    rev |= bit;
  }
}
