// The baseband graph and the baseband settings it requests.
#include "graphs/baseband_graph.h"

#include "frame/threads.h"
#include "graphs/baseband_buffers.h"
#include "graphs/baseband_filter.h"
#include "graphs/graph_setup.h"
#include "rxchain/baseband.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"
#include "rxchain/third_fft.h"

// STAND-IN: the spectrum area and the level calibration stay at nothing until the graph is laid out
int bg_graph_top, bg_graph_bottom, bg_x_first, bg_x_last;
float power_scale = 1;

// STAND-IN: the settings the graph requests; the running values stay as they are
void apply_baseband_settings() {}

// STAND-IN: the graph's drawing and mouse areas; the layout sets only bg_points and the waterfall size
void make_baseband_graph(int erase)
{
  (void)erase;
  if (kill_flag.load(std::memory_order_relaxed) || timf3_sampling_speed <= 0) return;
  if (!bg_record_valid()) set_bg_defaults();
  pause_screen_thread();
  layout_baseband_points();
  if (size_and_allocate_fft3()) {
    make_window_response();
    output_max = output_bytes == 1 ? 126.0f : 32000.0f;
    make_baseband_filter();
  }
  resume_thread(THREAD_SCRE);
}
