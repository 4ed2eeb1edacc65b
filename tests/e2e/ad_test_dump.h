// The check of a dump of the A/D input test's screen (paused on a steady
// tone): the max and min row shows the texts given, lit where the
// program's font lights them, and the trace's height is the tone's
// amplitude (in the trace's units) and its period the tone's.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "frame/fonts/fonts.h"
#include "frame/screen.h"
#include "frame/textkit.h"
#include "tests/e2e/e2e_util.h"

// The pixels of the max and min row that differ from the texts as the
// program's font lights them, -1 when the dump can not be read.
inline int ad_texts_differing(const std::string& gif, const char* max_text, const char* min_text)
{
  std::string size;
  int w = 0, h = 0;
  if (run_shell("identify -format '%w %h' '" + gif + "'", &size) != 0 || sscanf(size.c_str(), "%d %d", &w, &h) != 2)
    return -1;
  if (run_shell("convert '" + gif + "' -depth 8 'rgb:" + gif + ".rgb'") != 0) return -1;
  const std::string rgb = read_file(gif + ".rgb");
  if (rgb.size() != size_t(w) * size_t(h) * 3 || !set_screen_size(w, h)) return -1;
  select_font(1);
  fill_box(0, 0, screen_width, screen_height, 0);
  set_text_color(7);
  show_text_at_cell(1, 9, max_text);
  show_text_at_cell(41, 9, min_text);
  int differing = 0;
  const int L = text_grid.line_height;
  for (int y = 9 * L + 1; y < 10 * L; y++)
    for (int x = text_grid.advance; x < 60 * text_grid.advance && x < w; x++) {
      const auto* p = reinterpret_cast<const uint8_t*>(rgb.data()) + (size_t(y) * size_t(w) + size_t(x)) * 3;
      bool here = screen_buffer[(screen_height - y) * screen_width + x] != 0;
      if (here != ((p[0] | p[1] | p[2]) != 0)) differing++;
    }
  return differing;
}

inline void check_ad_test_dump(const std::string& gif, const char* name, const char* max_text, const char* min_text,
                               double amplitude, double tone_hz, int rate)
{
  EXPECT_EQ(ad_texts_differing(gif, max_text, min_text), 0)
      << "the dump does not show \"" << max_text << "\" and \"" << min_text << "\"";
  std::string size;
  ASSERT_EQ(run_shell("identify -format '%w %h' '" + gif + "'", &size), 0);
  int w = 0, h = 0;
  ASSERT_EQ(sscanf(size.c_str(), "%d %d", &w, &h), 2);
  const std::string rgb = read_file(gif + ".rgb");
  ASSERT_EQ(rgb.size(), size_t(w) * size_t(h) * 3);
  auto colour = [&](int x, int y) {
    const auto* p = reinterpret_cast<const uint8_t*>(rgb.data()) + (size_t(y) * size_t(w) + size_t(x)) * 3;
    return (p[0] << 16) | (p[1] << 8) | p[2];
  };

  // The trace area: the rows filled with the commonest colour of the
  // lower half.
  std::map<int, int> count;
  for (int y = h / 2; y < h; y++)
    for (int x = 0; x < w; x++) count[colour(x, y)]++;
  int box = std::max_element(count.begin(), count.end(), [](auto& a, auto& b) {
              return a.second < b.second;
            })->first;
  int top = -1, bottom = -1;
  for (int y = 0; y < h; y++) {
    int n = 0;
    for (int x = 0; x < w; x++) n += colour(x, y) == box;
    if (n > w * 9 / 10) {
      if (top < 0) top = y;
      bottom = y;
    }
  }
  ASSERT_GT(bottom - top, 20) << "no trace area";
  const double half = (bottom - top + 1) / 2.0, centre = top + half;
  // One trace pixel per column; full height is 40000 units.
  std::vector<double> level;
  // The box leaves out the last column.
  for (int x = 0; x < w - 1; x++) {
    int row = -1;
    for (int y = bottom; y >= top; y--)
      if (colour(x, y) != box) row = y;
    ASSERT_GE(row, 0) << "column " << x << " has no trace";
    level.push_back((centre - row) / half * 40000);
  }
  double hi = *std::max_element(level.begin(), level.end());
  double lo = *std::min_element(level.begin(), level.end());
  const double pixel = 40000 / half;
  printf("%s: trace from %.0f to %.0f (one row %.0f), tone %.0f\n", name, lo, hi, pixel, amplitude);
  EXPECT_NEAR(hi, amplitude, 1.5 * pixel);
  EXPECT_NEAR(lo, -amplitude, 1.5 * pixel);
  // The period from the rising crossings of the centre, one sample a column.
  std::vector<int> rises;
  for (int x = 1; x < w - 1; x++)
    if (level[size_t(x - 1)] < 0 && level[size_t(x)] >= 0) rises.push_back(x);
  ASSERT_GE(rises.size(), 3u);
  std::vector<int> periods;
  for (size_t i = 1; i < rises.size(); i++) periods.push_back(rises[i] - rises[i - 1]);
  std::sort(periods.begin(), periods.end());
  double hz = double(rate) / periods[periods.size() / 2];
  printf("%s: %zu rising crossings, %.1f Hz\n", name, rises.size(), hz);
  EXPECT_NEAR(hz, tone_hz, 1.0);
}
