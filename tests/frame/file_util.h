// Whole files read and written by the tests of the parameter files.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

// The file's bytes; empty when it cannot be opened.
inline std::string read_file(const std::string& name)
{
  std::string s;
  FILE* f = fopen(name.c_str(), "rb");
  if (!f) return s;
  char buf[8192];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  fclose(f);
  return s;
}

inline void write_file(const std::string& name, const std::string& text)
{
  FILE* f = fopen(name.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}
