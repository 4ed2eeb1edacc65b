// A key ring of the fixture's own for tests that type keys: installed in
// SetUp, the ring found before put back in TearDown, so no test leaves
// memory or a ring behind for the next one.
#pragma once

#include <cstdint>

#include "conductor/startup.h"

struct test_key_ring {
  int32_t ring[key_ring_size] = {};
  int32_t* found = nullptr;
  void install()
  {
    found = key_ring;
    key_ring = ring;
  }
  // After every thread that reads keys has ended.
  void restore() { key_ring = found; }
};
