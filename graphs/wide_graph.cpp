// The wide graph: its message lines and its spectrum sum.
#include "graphs/wide_graph.h"

#include <cstdio>

char wide_graph_message_text[wide_graph_message_lines][wide_graph_message_size];
std::atomic<int> wide_sum_rows{1};

// STAND-IN: drawing the text into the graph; the line's text is only kept
void wide_graph_message(const char* text, int line)
{
  if (line < 0 || line >= wide_graph_message_lines) return;
  snprintf(wide_graph_message_text[line], wide_graph_message_size, "%s", text);
}
