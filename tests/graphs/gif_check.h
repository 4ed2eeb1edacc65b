// A GIF dump of the whole picture into a file, checked to be a GIF.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "frame/gif_dump.h"
#include "frame/screen.h"

inline void expect_screen_gif(const char* name)
{
  std::vector<uint8_t> copy(size_t(screen_width) * screen_height);
  get_box(0, 0, screen_width, screen_height, copy.data());
  FILE* f = std::fopen(name, "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(write_screen_gif(f, name, copy.data()), 0);
  f = std::fopen(name, "rb");
  ASSERT_NE(f, nullptr);
  char head[6];
  ASSERT_EQ(std::fread(head, 1, 6, f), 6u);
  std::fclose(f);
  EXPECT_EQ(std::memcmp(head, "GIF87a", 6), 0);
}
