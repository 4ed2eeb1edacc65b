// An order of visiting the radix-4 groups of a first pass that reads and
// writes whole cache lines where the table is the plain bit reversal.
#pragma once

// ra, bitrev(a) over the bits of count (a power of two), stepped to
// bitrev(a + 1) by a reversed-carry increment; after the last, 0.
inline int next_reversed(int ra, int count)
{
  int bit = count >> 1;
  while (bit && (ra & bit)) {
    ra ^= bit;
    bit >>= 1;
  }
  return ra | bit;
}

// visit(g) does the four groups g .. g + 3 of Q groups (a power of two,
// at least 4). The runs start at g = A Q/4 + 4 B (A = 0..3) with
// B = bitrev(y), y = 0, 1, 2, ...: for fixed y the 16 groups read, through
// the plain bit reversal, 4 consecutive points of every quarter of each
// quarter of the transform, and the table and the output in runs of 4
// groups. Every group is visited once, whatever the table holds.
template <typename V>
void groups_in_line_order(int Q, V visit)
{
  if (Q < 16) {
    for (int g = 0; g + 3 < Q; g += 4) visit(g);
    return;
  }
  int runs = Q / 16, a_step = Q / 4;
  int rev = 0;
  for (int y = 0; y < runs; y++, rev = next_reversed(rev, runs))
    for (int A = 0; A < 4; A++) visit(A * a_step + 4 * rev);
}
