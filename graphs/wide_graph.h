// The wide graph: its message lines and its spectrum sum.
#pragma once

#include <atomic>

// Lines 0..7 of the wide graph's message area: the text last written.
constexpr int wide_graph_message_lines = 8;
constexpr int wide_graph_message_size = 64;
extern char wide_graph_message_text[wide_graph_message_lines][wide_graph_message_size];
void wide_graph_message(const char* text, int line);
// Rows of fft1_sumsq in the wide spectrum's sum.
extern std::atomic<int> wide_sum_rows;
