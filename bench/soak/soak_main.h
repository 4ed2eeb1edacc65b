// The main of a soak program: GoogleTest's own options, then "<option> N"
// (the cycles or seconds to run), at least `minimum`.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

inline int soak_main(int argc, char** argv, const char* option, int* value, int minimum)
{
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i + 1 < argc; i++)
    if (std::string(argv[i]) == option) *value = atoi(argv[i + 1]);
  if (*value < minimum) {
    fprintf(stderr, "usage: %s [%s N], N >= %d\n", argv[0], option, minimum);
    return 2;
  }
  return RUN_ALL_TESTS();
}
