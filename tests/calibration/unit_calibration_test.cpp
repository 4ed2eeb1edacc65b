// The converter units' gain tune on the simulated parallel port: the
// probe finds an answering unit and the gain steps are clocked in without
// ever touching the transmit switch, each after the input of the previous
// step's settling and measurement; a unit that never echoes is named;
// the boxes sit 100 pixels per dB against the nominal and stay on the
// screen whatever the power.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "../io/hardware_sim.h"
#include "../rxchain/rx_settings.h"
#include "calibration/calibration_setup.h"
#include "calibration/calibration_threads.h"
#include "frame/services.h"
#include "frame/textkit.h"
#include "io/converter_units.h"
#include "platform/dynlib.h"
#include "tests/calibration/screen_text.h"
#include "tests/eventually.h"

namespace {

// 1000 log10 P hundredths of a dB against the nominal: 100 pixels per dB,
// so P = 10^4 with the nominal 37 dB lies 300 pixels above the bottom.
TEST(TuneBoxes, RowFollowsThePowerAgainstTheNominal)
{
  const struct {
    float power;
    int nominal;
    int row;
  } cases[] = {
      {1e4f, 3700, 1024 - 300},
      {1e4f, 3600, 1024 - 400},  // key + lowers the nominal: one dB higher
      {1e3f, 2500, 1024 - 500},
      {1e30f, 3700, 30},        // far above: the top limit
      {1e-3f, 3700, 1024 - 9},  // far below: the bottom limit
      {0.0f, 3700, 1024 - 9},   // the first cycle has no power at all
      {-1.0f, 3700, 1024 - 9},
      {std::numeric_limits<float>::quiet_NaN(), 3700, 1024 - 9},
  };
  for (const auto& c : cases) EXPECT_EQ(tune_box_row(c.power, c.nominal, 1024), c.row) << c.power;
}

struct UnitTune : ::testing::Test {
  // The feeder's block time: a block at least every millisecond (each
  // sleep is a real one of at least that).
  static constexpr int block_us = 1000;
  sim_port port;
  std::atomic<bool> feeding{false};
  std::thread feeder;
  void (*saved_body)() = nullptr;
  user_interface saved_ui;
  int saved_mask = 0, saved_inverted = 0;

  void SetUp() override
  {
    saved_ui = ui;
    saved_mask = echo_pin_mask;
    saved_inverted = echo_pin_inverted;
    set_rx_test_settings();
    ASSERT_TRUE(set_screen_size(1024, 768));
    build_palette();
    select_font(1);
    compute_text_grid();
    saved_body = thread_table[THREAD_TUNE].body;
    thread_table[THREAD_TUNE].body = unit_calibration_loop;
  }
  void TearDown() override
  {
    if (thread_command_of(THREAD_TUNE) != THRCMD_IDLE) {
      stop_thread(THREAD_TUNE);
      join_worker_thread(THREAD_TUNE);
    }
    feeding = false;
    if (feeder.joinable()) feeder.join();
    close_run_semaphores();
    thread_table[THREAD_TUNE].body = saved_body;
    free_receive_buffers();
    port.unload();
    unit_control_bits = 3;
    units_busy = 0;
    passband_direction = 1;
    tvk_inkey = 0;
    iqcal_ram_state = 0;
    tune_nominal_gain = 0;
    ui = saved_ui;
    echo_pin_mask = saved_mask;
    echo_pin_inverted = saved_inverted;
    error_number = 0;
  }
  void start(const std::string& script, int key)
  {
    port.load(script);
    if (HasFatalFailure()) return;
    ui.parport = 0x378;
    ui.parport_read_pin = 10;
    unit_control_bits = 3;  // transmit off
    set_parport_usable();
    ASSERT_EQ(parport_usable.load(), 1);
    mode_index = mode_hardware_tune;
    set_rx_input(96000, 2, 1);
    genparm.first_fft_bandwidth = 100;
    ASSERT_EQ(compute_receive_sizes(), receive_sizes_done);
    allocate_receive_buffers(1);
    ASSERT_NE(receive_block_handle, nullptr);
    int fs = snd[RXAD].framesize;
    int64_t bytes = std::max<int64_t>(2 * int64_t(fft1_size), 9600) * fs;
    bytes = (bytes / timf1_blockbytes + 1) * timf1_blockbytes;
    tune_measure_bytes = int(bytes);
    tvk_inkey = key;
    create_run_semaphores();
    // A steady pulse train on both channels, a block at a time.
    feeding = true;
    feeder = std::thread([this] {
      int fs = snd[RXAD].framesize;
      int64_t frame = 0;
      while (feeding) {
        int w = timf1_write_pos.load();
        for (int b = 0; b < timf1_blockbytes; b += fs, frame++) {
          int16_t v = frame % 96 == 0 ? 8000 : 0;
          for (int s = 0; s < fs / 2; s++) memcpy(timf1 + ((w + b + 2 * s) & timf1_mask), &v, 2);
        }
        int next = (w + timf1_blockbytes) & timf1_mask;
        timf1_write_pos.store(next);
        timf1_ready_pos.store(next);
        post_semaphore(SEM_TIMF1);
        sleep_microseconds(block_us);
      }
    });
    launch_worker_thread(THREAD_TUNE);
  }
  // The log's lines that start with prefix, without their times; with
  // times, the microseconds of each after the script's "times".
  std::vector<std::string> lines_with(const std::string& prefix, std::vector<long long>* times = nullptr) const
  {
    std::vector<std::string> out;
    for (const auto& l : port.files.lines()) {
      if (l.rfind(prefix, 0) != 0) continue;
      size_t at = l.find(" @");
      out.push_back(l.substr(0, at));
      if (times) times->push_back(at == std::string::npos ? -1 : std::stoll(l.substr(at + 2)));
    }
    return out;
  }
};

// Unit B: the probe sequence at address 16, then one latch of unit B per
// gain step; the transmit switch keeps the state it had all the time.
// Words go least significant bit first: the probe's bits 0, 0, 1, 0 leave
// unit A with 0, 0, 8 and 4; a single one walked through unit B's five
// bits gives its five words 16, 8, 4, 2 and 1, one per step, and again.
// A step's word is latched when the next pass clears the data port, so
// two latches lie a whole pass apart: the clock and probe's three 1 ms
// sleeps, then the settling's two changes of the write position and the
// measurement's tune_measure_bytes, of which only what lies beyond the
// 2 block_bytes + release bytes it starts back is new input. The
// settling's first wait counts wake-ups, which may be of blocks that came
// before the step, so it adds nothing sure. New blocks come one block time
// apart at the least, so the bound holds however loaded the machine is.
TEST_F(UnitTune, GainStepsAreClockedWithTheTransmitSwitchKept)
{
  start("times\n", 'B');
  ASSERT_TRUE(eventually([&] { return lines_with("latch 32").size() >= 7; }, 60.0)) << port.files.lines().size();
  EXPECT_EQ(tune_nominal_gain.load(), 4200);
  EXPECT_EQ(passband_direction.load(), -1);
  // Four probes of unit A's address before the steps.
  std::vector<std::string> all = lines_with("latch ");
  ASSERT_GE(all.size(), 4u);
  for (int i = 0; i < 4; i++) EXPECT_EQ(all[i].rfind("latch 16 ", 0), 0u) << all[i];
  EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + 4),
            (std::vector<std::string>{"latch 16 0", "latch 16 0", "latch 16 8", "latch 16 4"}));
  std::vector<std::string> steps = lines_with("latch 32 ");
  steps.resize(7);
  EXPECT_EQ(steps, (std::vector<std::string>{"latch 32 16", "latch 32 8", "latch 32 4", "latch 32 2",
                                             "latch 32 1", "latch 32 16", "latch 32 8"}));
  EXPECT_EQ(lines_with("pin14 "), std::vector<std::string>{"pin14 0"});
  EXPECT_TRUE(text_shown(1, 0, "Connect pulse generator to RX"));
  EXPECT_NE(thread_status_of(THREAD_TUNE), THRSTAT_RETURNED);
  for (const auto& l : port.files.lines()) printf("port log: %s\n", l.c_str());

  const int back = 2 * snd[RXAD].block_bytes + timf1_release_bytes;
  const int measured = tune_measure_bytes.load() - back;
  ASSERT_GT(timf1_blockbytes, 0);
  ASSERT_GT(measured, 0);
  const int new_blocks = 2 + (measured + timf1_blockbytes - 1) / timf1_blockbytes;
  const long long least_us = 3000 + (new_blocks - 1) * (long long)block_us;
  std::vector<long long> at;
  lines_with("latch 32 ", &at);
  ASSERT_GE(at.size(), 7u);
  at.pop_back();  // Tune may still be writing the last one
  for (size_t i = 1; i < at.size(); i++) {
    ASSERT_GE(at[i - 1], 0);
    EXPECT_GE(at[i] - at[i - 1], least_us) << "steps " << i - 1 << " and " << i;
  }
  printf("latches at least %lld us apart (%d new blocks of %d us)\n", least_us, new_blocks, block_us);
}

// A unit that never echoes is named and the thread ends; the user leaves
// with X.
TEST_F(UnitTune, AUnitThatDoesNotEchoIsNamed)
{
  const struct {
    const char* script;
    int key;
    const char* text;
  } cases[] = {
      {"lag 16 never\n", 'B', "No response from RXKB"},
      {"lag 16 never\n", 'C', "No response from RXKA"},
      {"lag 32 never\n", 'C', "No response from RXKB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    start(c.script, c.key);
    ASSERT_TRUE(eventually([] { return thread_status_of(THREAD_TUNE) == THRSTAT_RETURNED; }));
    EXPECT_TRUE(text_shown(10, 12, c.text));
    EXPECT_TRUE(text_shown(15, 15, "Press X"));
    TearDown();
    SetUp();
  }
}

}  // namespace
