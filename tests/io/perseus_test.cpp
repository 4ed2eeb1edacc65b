/*
 * Runs the Perseus input thread against a simulated receiver library and checks what arrives in
 * the ring and what the library was told. The fixture prepares globals, parameter file and ring;
 * start() hands a script to the simulator and launches the thread, which fills timf1 and raises
 * input_block_count. Tests wait on that count or on the thread status, then search the simulator's
 * log for the commands sent. Globals are shared with the running thread, so they are set before
 * start() or announced through the change counters. The last test checks the preselector and rate
 * calculations without a thread.
 */
#include "io/perseus.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>

#include "frame/run_cells.h"
#include "graphs/graph_setup.h"
#include "hardware_sim.h"
#include "io/converter_units.h"
#include "io/sdr14.h"
#include "rxchain/input_path.h"
#include "tests/scratch_dir.h"

namespace {

// Kept at file scope because perseus_library_name holds a bare pointer into this string while the
// input thread runs.
const std::string good_library = sim_library("perseus_good", "libperseususb.so");

// The frequency, plus half a hertz, as a fraction of 80 MHz scaled to 32 bits and cut to a whole
// number: 7 MHz gives 375809665.
uint32_t tuning_word(double mhz) { return uint32_t(std::trunc((1e6 * mhz + 0.5) * 4294967296.0 / 80e6)); }

// Pers against the simulated receiver, in a scratch folder with its
// "par_perseus" (96 kHz).
struct PerseusRun : ::testing::Test {
  scratch_dir work;
  sim_files files;
  test_ring ring;
  input_thread_run thread;
  saved_receiver_run saved;
  perseus_parameter_record saved_parameters;
  const char* saved_name = nullptr;

  void SetUp() override
  {
    saved.save();
    saved_parameters = perseus_parameters;
    saved_name = perseus_library_name;
    work.enter("tarvik_perseus");
    ui.rx_ad_device_no = 10002;
    ui.rx_ad_speed = 96000;
    ui.rx_input_mode = 37;
    ui.rx_ad_channels = 2;
    ui.network_flag = 0;
    ui.parport = 0;
    fg.freq = 7.0;
    fg.gain = -25;
    perseus_library_name = good_library.c_str();
    write_parameters(2, 1);
    ring.install(1 << 22, 8192, 1024, 96000.0f / 1024);
    input_block_count = 0;
    ad_peak[0] = 0;
    ad_peak[1] = 0;
  }
  void write_parameters(int rate_no, int preselector, int check = 245)
  {
    std::ofstream f("par_perseus");
    f << "Rate no [" << rate_no << "]\nSampl. clk adjust [0]\nPreselector [" << preselector
      << "]\nPreamp [1]\nDither [0]\nCheck [" << check << "]\n";
  }
  void start(const std::string& script)
  {
    files.open("PERSEUS", script);
    thread.launch(THREAD_PERS, perseus_input_thread);
  }
  // The thread stops before the things it uses are put back. Tests also call TearDown and SetUp in
  // mid-body to begin a fresh run, and may have stopped the thread already, so both functions and
  // thread.stop() have to bear repetition.
  void TearDown() override
  {
    thread.stop();
    ring.restore();
    files.close();
    work.leave();
    saved.restore();
    perseus_parameters = saved_parameters;
    perseus_library_name = saved_name;
    ad_peak[0] = 0;
    ad_peak[1] = 0;
    usb_device_state = -1;
  }
  bool logged(const std::string& line) const { return has_line(files.lines(), line); }
  // The ring from its start holds the tone from the first sample on, each
  // 24-bit value in the upper three bytes of 32.
  void expect_tone(int samples)
  {
    // Reading from the start of timf1 holds until the ring wraps: 1 << 22 bytes at 8 per sample
    // pair are 524288 pairs, over five seconds at 96 kHz.
    auto* s = reinterpret_cast<const int32_t*>(timf1);
    for (int i = 0; i < samples; i++) {
      double ph = 2 * M_PI * 1000.0 * i / (80e6 / 833.33333333);
      ASSERT_EQ(s[2 * i] >> 8, std::lround(1000000 * std::cos(ph))) << i;
      ASSERT_EQ(s[2 * i + 1] >> 8, std::lround(1000000 * std::sin(ph))) << i;
      ASSERT_EQ(s[2 * i] & 255, 0);
    }
  }
};

TEST_F(PerseusRun, blocks_carry_the_signal_and_tuning_reaches_the_receiver)
{
  start("");
  ASSERT_TRUE(eventually([] { return input_block_count.load() >= 4; })) << error_number.load();
  EXPECT_EQ(thread_status[THREAD_PERS].load(), THRSTAT_RUNNING);
  expect_tone(4 * 1024);
  EXPECT_EQ(ui.rx_ad_speed, 96000);
  EXPECT_TRUE(logged("firmware"));
  EXPECT_TRUE(logged("fpga perseus96k24v31"));
  EXPECT_TRUE(logged("attenuator 2"));
  EXPECT_TRUE(logged("preselector 5"));  // 7 MHz: the 8.4 MHz filter
  EXPECT_TRUE(logged("start 8160"));
  EXPECT_TRUE(logged("sio 5 " + std::to_string(tuning_word(7.0))));  // data on, preamp
  // The frequency is stored before the count is raised, since the count tells the thread to look
  // again. The preselector is then checked without a wait, so it must be switched before the new
  // tuning word is sent.
  fg.freq = 14.1;
  perseus_change_count.fetch_add(1);
  EXPECT_TRUE(eventually([&] { return logged("sio 5 " + std::to_string(tuning_word(14.1))); }));
  EXPECT_TRUE(logged("preselector 7"));
  fg.gain = -30;
  perseus_gain_count.fetch_add(1);
  EXPECT_TRUE(eventually([&] { return logged("attenuator 3"); }));
  thread.stop();
  auto lines = files.lines();
  EXPECT_TRUE(logged("stop"));
  // The last command has 4 in place of 5: the data bit is off while preamp and tuning stay.
  EXPECT_EQ(lines.back(), "sio 4 " + std::to_string(tuning_word(14.1)));
  EXPECT_FALSE(logged("close"));
  // The receiver is opened again by the next run, and the set-up may run.
  EXPECT_EQ(usb_device_state.load(), -1);
  EXPECT_EQ(error_number.load(), 0);
}

// Transfers of 1020 bytes do not line up with blocks of 512, so the tone over 20 blocks also shows
// that no sample is lost or doubled where they meet.
TEST_F(PerseusRun, small_blocks_still_get_whole_transfers)
{
  ring.install(1 << 22, 512, 64, 96000.0f / 64);
  start("");
  ASSERT_TRUE(eventually([] { return input_block_count.load() >= 20; }));
  EXPECT_TRUE(logged("start 1020"));
  expect_tone(20 * 64);
}

TEST_F(PerseusRun, overload_marks_the_peaks_and_a_stall_still_stops)
{
  start("overload\n");
  ASSERT_TRUE(eventually([] { return input_block_count.load() >= 1; }));
  EXPECT_EQ(ad_peak[0].load(), 32767);
  EXPECT_EQ(ad_peak[1].load(), 32767);
  TearDown();
  SetUp();
  start("stall_after 2\n");
  ASSERT_TRUE(eventually([] { return input_block_count.load() >= 1; }));
  // At 93.75 blocks a second, 200 ms would bring about 18 more, so a count of at most two shows
  // the data have dried up. The stop must then work with no new transfer to wake the thread.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int blocks = input_block_count.load();
  EXPECT_LE(blocks, 2);
  thread.stop();
  EXPECT_TRUE(logged("stop"));
  EXPECT_EQ(error_number.load(), 0);
}

// Here the thread has to return by itself, with its error set and no block delivered. The last
// case fails on a mismatch: the file's rate 2 is 96 kHz while the user interface asks for 48000.
TEST_F(PerseusRun, set_up_failures_give_their_error)
{
  const struct {
    const char* script;
    int speed, rate_no, check;
    bool no_file;
    int error;
  } cases[] = {
      {"firmware 1\n", 96000, 2, 245, false, 1084},
      {"firmware 2\n", 96000, 2, 245, false, 1083},
      {"firmware 7\n", 96000, 2, 245, false, 1090},
      {"fpga 1\n", 96000, 2, 245, false, 1092},
      {"fpga 2\n", 96000, 2, 245, false, 1096},
      {"fpga 9\n", 96000, 2, 245, false, 1097},
      {"async_fail\n", 96000, 2, 245, false, 1098},
      {"no_friendly_name\n", 96000, 2, 245, false, 1100},
      {"", 96000, 2, 245, true, 1100},
      {"", 96000, 2, 246, false, 1080},
      {"", 96000, 9, 245, false, 1080},
      {"", 48000, 2, 245, false, 1091},
  };
  for (const auto& c : cases) {
    ui.rx_ad_speed = c.speed;
    write_parameters(c.rate_no, 1, c.check);
    if (c.no_file) std::remove("par_perseus");
    start(c.script);
    ASSERT_TRUE(eventually([] { return thread_status[THREAD_PERS].load() == THRSTAT_RETURNED; })) << c.script;
    EXPECT_EQ(error_number.load(), c.error) << c.script << " " << c.rate_no << " " << c.check;
    EXPECT_EQ(input_block_count.load(), 0);
    EXPECT_EQ(usb_device_state.load(), -1);
    TearDown();
    SetUp();
  }
}

// Unlike the set-up failures, these leave the thread in its created state, without an error, until
// it is told to stop. No event marks that, so a fixed 150 ms is given before looking.
TEST_F(PerseusRun, without_the_library_an_entry_or_the_receiver_it_waits_until_stopped)
{
  const struct {
    std::string library;
    const char* script;
  } cases[] = {
      {"/nonexistent/libperseususb.so", ""},
      {sim_library("perseus_no_sio", "libperseususb.so"), ""},
      {good_library, "not_detected\n"},
      {good_library, "dll_version_zero\n"},
  };
  for (const auto& c : cases) {
    perseus_library_name = c.library.c_str();
    start(c.script);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(thread_status[THREAD_PERS].load(), THRSTAT_CREATED) << c.library << c.script;
    thread.stop();
    EXPECT_EQ(error_number.load(), 0);
    EXPECT_EQ(usb_device_state.load(), -1);
    TearDown();
    SetUp();
  }
}

TEST(perseus_values, preselector_and_rates)
{
  perseus_parameter_record saved = perseus_parameters;
  perseus_parameters.preselector = 1;
  const struct {
    double mhz;
    int index;
  } cases[] = {{3.5, 3}, {33.0, 10}, {1.7, 0}, {0.1, 0}, {32.0, 9}, {12.5, 7}};
  for (const auto& c : cases) EXPECT_EQ(perseus_preselector_index(c.mhz), c.index) << c.mhz;
  perseus_parameters.preselector = 0;
  // With the preselector off, 3.5 MHz gets index 10 instead of 3, the same index that 33 MHz gets
  // with it on.
  EXPECT_EQ(perseus_preselector_index(3.5), 10);
  perseus_parameters.clock_adjust = 100;
  EXPECT_EQ(int(perseus_clock_hz() / perseus_rates[2].decimation), 96000);
  perseus_parameters.clock_adjust = 0;
  // The cast cuts the fraction off, so a rate just under 48000 reads 47999; rounding would change
  // the expected value.
  EXPECT_EQ(int(perseus_clock_hz() / perseus_rates[0].decimation), 47999);
  perseus_parameters = saved;
}

}  // namespace
