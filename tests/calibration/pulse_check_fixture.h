// The pulse check run on its own, on a raw ring that a feeder thread of
// the test fills: the settings, the buffers and the thread, and a
// teardown that leaves no thread or buffer behind.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "../rxchain/rx_settings.h"
#include "calibration/calibration_memory.h"
#include "calibration/calibration_setup.h"
#include "calibration/calibration_threads.h"
#include "frame/fonts/fonts.h"
#include "frame/screen.h"
#include "frame/services.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"
#include "tests/eventually.h"

template <class Case>
struct PulseCheckFixture : ::testing::TestWithParam<Case> {
  std::atomic<bool> feeding{false};
  std::thread feeder;
  void (*saved_body)() = nullptr;

  void SetUp() override
  {
    set_rx_test_settings();
    ASSERT_TRUE(set_screen_size(1024, 768));
    build_palette();
    select_font(1);
    compute_text_grid();
    genparm.first_fft_storage_time = 20;
    saved_body = thread_table[THREAD_C_IN].body;
    thread_table[THREAD_C_IN].body = pulse_check_loop;
  }
  void TearDown() override
  {
    if (thread_command_of(THREAD_C_IN) != THRCMD_IDLE) {
      stop_thread(THREAD_C_IN);
      join_worker_thread(THREAD_C_IN);
    }
    feeding = false;
    if (feeder.joinable()) feeder.join();
    close_run_semaphores();
    thread_table[THREAD_C_IN].body = saved_body;
    free_calibration_memory();
    free_receive_buffers();
    pulse_period = 0;
    pulse_level = 0;
    error_number = 0;
  }
  // The ring and the calibration memory, before any feeding.
  void allocate()
  {
    ASSERT_EQ(compute_receive_sizes(), receive_sizes_done);
    allocate_receive_buffers(1);
    ASSERT_NE(receive_block_handle, nullptr);
    ASSERT_TRUE(allocate_calibration_memory());
    create_run_semaphores();
  }
  void launch()
  {
    launch_worker_thread(THREAD_C_IN);
    ASSERT_TRUE(eventually([] { return thread_in_loop(THREAD_C_IN); }));
  }
};
