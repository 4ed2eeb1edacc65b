// A test that runs some of the program's threads with bodies of its own
// over a receive block sized for one mode on a 640x480 screen: the thread
// table saved at set-up, and at tear-down the threads still running
// stopped, every handle joined, the table, the run's memory and the wide
// graph's record put back.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>

#include "frame/errors.h"
#include "frame/fonts/fonts.h"
#include "frame/mode_params.h"
#include "frame/run_cells.h"
#include "frame/screen.h"
#include "frame/services.h"
#include "frame/threads.h"
#include "graphs/screen_requests.h"
#include "graphs/wide_graph.h"
#include "platform/os_thread.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"
#include "tests/rxchain/rx_settings.h"
#include "tests/scratch_dir.h"

struct GraphRun : ::testing::Test {
  thread_entry saved_threads[thread_count];
  wide_graph_record saved_wg{};
  scratch_dir scratch;

  // The first half of a set-up: a scratch folder (the graphs save their
  // files), idle threads and the receive test settings.
  void begin(const char* folder)
  {
    scratch.enter(folder);
    saved_wg = wg;
    for (int n = 0; n < thread_count; n++) saved_threads[n] = thread_table[n];
    for (int n = 0; n < thread_count; n++) thread_command[n] = thread_status[n] = 0;
    set_rx_test_settings();
  }
  // The second half: the screen, and the receive block and wide graph of
  // `mode` with the settings as the test left them.
  void size_for(int mode)
  {
    ASSERT_TRUE(set_screen_size(640, 480));
    build_palette();
    select_font(1);
    clear_screen_objects();
    clear_screen_requests();
    wg = wide_graph_record{};
    mode_index = mode;
    ASSERT_EQ(compute_receive_sizes(), receive_sizes_done);
    allocate_receive_buffers(1);
    ASSERT_NE(receive_block_handle, nullptr);
    init_wide_graph();
  }
  void end(std::initializer_list<int> running)
  {
    for (int n : running)
      if (thread_command[n].load() != THRCMD_IDLE) stop_thread(n);
    for (int n = 0; n < thread_count; n++) os_thread_join(&thread_handle[n]);
    for (int n = 0; n < thread_count; n++) thread_table[n] = saved_threads[n];
    close_run_semaphores();
    monitor_running = 0;
    free_receive_buffers();
    clear_screen_objects();
    clear_screen_requests();
    wg = saved_wg;
    mode_index = 0;
    file_input_state = 0;
    kill_flag = 0;
    error_number = 0;
    scratch.leave();
  }
};
