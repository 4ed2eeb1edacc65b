/*
 * Runs the SR14 input thread against a simulated FTD2XX library and checks both ends of it: the
 * sample blocks that arrive in the ring and the messages that reach the receiver's log. The
 * fixture saves the global settings, writes "par_sdr14" in a scratch folder and installs a ring; a
 * test then starts the thread with a script that tells the simulated receiver how to behave. Tests
 * wait on the shared counters and status cells instead of fixed times where they can, and TearDown
 * stops the thread before it puts the globals back. The last test needs no thread and checks the
 * attenuator bytes and filter coefficients directly.
 */
#include "io/sdr14.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>

#include "frame/run_cells.h"
#include "graphs/graph_setup.h"
#include "graphs/wide_graph.h"
#include "hardware_sim.h"
#include "io/converter_units.h"
#include "rxchain/input_path.h"
#include "tests/scratch_dir.h"

namespace {

// ftd2xx_library_name holds a bare pointer into this string, so the string has to outlive the
// runs.
const std::string good_library = sim_library("ftd2xx_good", "libftd2xx.so");
// 66666666.66 Hz divided by the decimations 10, 10 and 5 gives about 133333.33 Hz. The same three
// values go into the parameter file in SetUp, and 133333 is the speed set there; change them
// together.
constexpr double sim_rate = 66.66666666e6 / (10 * 10 * 5);

// Builds a log line such as "msg 06 00 38". Masking with 255 lets negative values be given as they
// are: -10 becomes f6.
std::string hex_bytes(std::initializer_list<int> bytes)
{
  std::string s = "msg";
  char b[8];
  for (int v : bytes) {
    snprintf(b, sizeof b, " %02x", v & 255);
    s += b;
  }
  return s;
}

// SR14 against the simulated receiver, in a scratch folder with its
// "par_sdr14".
struct Sdr14Run : ::testing::Test {
  scratch_dir work;
  sim_files files;
  test_ring ring;
  input_thread_run thread;
  saved_receiver_run saved;
  sdr14_parameter_record saved_parameters;
  const char* saved_name = nullptr;

  void SetUp() override
  {
    // The old values are taken before anything below changes them, since TearDown restores from
    // these copies.
    saved.save();
    saved_parameters = sdr14_parameters;
    saved_name = ftd2xx_library_name;
    work.enter("tarvik_sdr14");
    ui.rx_ad_device_no = 10000;
    ui.rx_ad_speed = 133333;
    ui.rx_input_mode = 36;
    ui.rx_ad_channels = 2;
    ui.network_flag = 0;
    ui.parport = 0;
    fg.freq = 7.0;
    fg.gain = -10;
    ftd2xx_library_name = good_library.c_str();
    // Needs the scratch folder entered above, because "par_sdr14" is written by its relative name.
    write_parameters(10, 10, 5, 0);
    ring.install(1 << 20, 8192, 2048, 65.0f);
    input_block_count = 0;
    input_overrun_count = 0;
    std::memset(wide_graph_message_text, 0, sizeof wide_graph_message_text);
  }
  // Writes a complete parameter file in which only the decimations and the input selection vary. A
  // test that needs other values calls it again before start, as the thread reads the file while
  // it sets up.
  void write_parameters(int cic2, int cic5, int rcf, int input_select)
  {
    std::ofstream f("par_sdr14");
    f << "M_CIC2 [" << cic2 << "]\nM_CIC5 [" << cic5 << "]\nM_RCF [" << rcf << "]\nOL_RCF [0]\n"
      << "Sampl. clk adjust [0]\nAtt [0]\nInp.sel [" << input_select << "]\nCheck [2150200]\n";
  }
  void start(const std::string& script)
  {
    // The script is put in place before the launch, so the receiver already behaves by it when the
    // thread opens it. An empty script gives an ordinary receiver.
    files.open("FTD2XX", script);
    thread.launch(THREAD_SR14, sdr14_input_thread);
  }
  void TearDown() override
  {
    // The thread must be gone first: it writes into the ring and uses the parameters and the
    // library name that are restored below.
    thread.stop();
    ring.restore();
    files.close();
    work.leave();
    saved.restore();
    sdr14_parameters = saved_parameters;
    ftd2xx_library_name = saved_name;
    usb_device_state = -1;
    std::memset(wide_graph_message_text, 0, sizeof wide_graph_message_text);
  }
  bool logged(const std::string& line) const { return has_line(files.lines(), line); }
  // The first block in the ring is the tone from the first sample on.
  void expect_tone_block()
  {
    // Samples are interleaved pairs of 16-bit values, cosine first. 2048 pairs take 8192 bytes,
    // and the first pair is 10000 and 0. Starting at phase zero shows that no samples were lost
    // ahead of the first block.
    auto* s = reinterpret_cast<const int16_t*>(timf1);
    for (int i = 0; i < 2048; i++) {
      double ph = 2 * M_PI * 1000.0 * i / sim_rate;
      ASSERT_EQ(s[2 * i], int16_t(std::lround(10000 * std::cos(ph)))) << i;
      ASSERT_EQ(s[2 * i + 1], int16_t(std::lround(10000 * std::sin(ph)))) << i;
    }
  }
};

TEST_F(Sdr14Run, blocks_carry_the_signal_and_tuning_reaches_the_receiver)
{
  start("");
  ASSERT_TRUE(eventually([] { return input_block_count.load() >= 4; })) << error_number.load();
  EXPECT_EQ(thread_status[THREAD_SR14].load(), THRSTAT_RUNNING);
  expect_tone_block();
  // The cast cuts 133333.33 to 133333.
  EXPECT_EQ(ui.rx_ad_speed, int(sim_rate));
  // The down-converter and the start, as programmed from the file.
  EXPECT_TRUE(logged("open SDR-14"));
  // Decimations are sent less one, so the 10, 10 and 5 of the file appear as 9, 9 and 4 in these
  // three messages.
  EXPECT_TRUE(logged(hex_bytes({0x09, 0xa0, 0x06, 0x03, 9, 0, 0, 0, 0})));
  EXPECT_TRUE(logged(hex_bytes({0x09, 0xa0, 0x08, 0x03, 9, 0, 0, 0, 0})));
  EXPECT_TRUE(logged(hex_bytes({0x09, 0xa0, 0x0a, 0x03, 4, 0, 0, 0, 0})));
  EXPECT_TRUE(logged(hex_bytes({0x08, 0x00, 0x18, 0x00, 0x81, 0x02, 0x00, 0x00})));
  // 7 MHz, then 10 MHz from the frequency window, and the gain.
  EXPECT_TRUE(logged(hex_bytes({0x0a, 0x00, 0x20, 0x00, 0x00, 0xc0, 0xcf, 0x6a, 0x00, 0x01})));
  // The gain travels as one signed byte, so -10 is logged as f6.
  EXPECT_TRUE(logged(hex_bytes({0x06, 0x00, 0x38, 0x00, 0x00, -10})));
  fg.freq = 10.0;
  // The new frequency is stored before the count is raised, so that a thread which notices the
  // count finds the new value. The gain below follows the same order.
  sdr14_change_count.fetch_add(1);
  EXPECT_TRUE(eventually([&] {
    // The frequency is in Hz with the low byte first: 10000000 is 0x989680, sent as 80 96 98 00.
    // The 7 MHz above is 0x6acfc0, sent as c0 cf 6a 00.
    return logged(hex_bytes({0x0a, 0x00, 0x20, 0x00, 0x00, 0x80, 0x96, 0x98, 0x00, 0x01}));
  }));
  fg.gain = -20;
  sdr14_gain_count.fetch_add(1);
  EXPECT_TRUE(eventually([&] { return logged(hex_bytes({0x06, 0x00, 0x38, 0x00, 0x00, -20})); }));
  // Stopping before the log is read makes its end final: the stop message has to be the last but
  // one line, and the close the last.
  thread.stop();
  auto lines = files.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "close");
  EXPECT_EQ(lines[lines.size() - 2], hex_bytes({0x08, 0x00, 0x18, 0x00, 0x81, 0x01, 0x00, 0x00}));
  EXPECT_EQ(usb_device_state.load(), -1);
  EXPECT_EQ(error_number.load(), 0);
}

// About once a second of blocks a keep-alive goes out, the first after
// two and a half seconds; from the second on the input rate is measured.
TEST_F(Sdr14Run, keep_alives_go_out_and_the_input_rate_is_measured)
{
  start("");
  const std::string keep_alive = hex_bytes({0x03, 0x60, 0x00});
  // The wait is long because a rate is measured only around the second keep-alive, seconds into
  // the stream.
  ASSERT_TRUE(eventually([&] { return measured_input_rate.load() > 0; }, 20.0));
  // The rate is stored just before the second keep-alive is written.
  auto sent = [&] {
    int n = 0;
    for (const auto& l : files.lines()) n += l == keep_alive;
    return n;
  };
  EXPECT_TRUE(eventually([&] { return sent() >= 2; }, 5.0)) << sent();
  // The measurement depends on real time, so a tenth either way, about 13333 Hz, is allowed.
  EXPECT_NEAR(measured_input_rate.load(), sim_rate, 0.1 * sim_rate);
}

TEST_F(Sdr14Run, the_stream_survives_split_reads_and_a_long_header_in_a_reply)
{
  for (const char* script : {"split\n", "long_header_in_reply\n"}) {
    start(script);
    ASSERT_TRUE(eventually([] { return input_block_count.load() >= 3; })) << script;
    expect_tone_block();
    EXPECT_EQ(input_overrun_count.load(), 0) << script;
    // Called by hand so that each script gets a new ring, log and set of counters. The SetUp after
    // the last script leaves a state that the framework's own TearDown can take down.
    TearDown();
    SetUp();
  }
}

TEST_F(Sdr14Run, sdr_iq_gets_its_attenuator_byte)
{
  ui.rx_ad_device_no = 10001;
  // The file is written again because 20 is an attenuation for the SDR-IQ here, where SetUp had
  // written the direct input 0.
  write_parameters(10, 10, 5, 20);
  fg.gain = -25;
  start("device SDR-IQ\n");
  ASSERT_TRUE(eventually([] { return input_block_count.load() >= 2; }));
  EXPECT_TRUE(logged("open SDR-IQ"));
  EXPECT_TRUE(logged(hex_bytes({0x06, 0x00, 0x38, 0x00, 0x01, 151})));
}

TEST_F(Sdr14Run, a_bad_length_is_counted_and_the_stream_goes_on)
{
  for (const char* script : {"bad_length_after 2 1\n", "bad_length_after 2 0\n"}) {
    start(script);
    // Both conditions are needed: the overrun count alone would not show that blocks keep coming
    // after the bad length.
    ASSERT_TRUE(eventually([] { return input_overrun_count.load() >= 1 && input_block_count.load() >= 5; }))
        << script;
    EXPECT_STREQ(wide_graph_message_text[3], "RX OVERRUN_ERROR 1");
    TearDown();
    SetUp();
  }
}

TEST_F(Sdr14Run, a_lost_receiver_ends_the_thread_and_closes_it)
{
  start("read_error_after 3\n");
  ASSERT_TRUE(eventually([] { return thread_status[THREAD_SR14].load() == THRSTAT_RETURNED; }));
  // A receiver lost while running ends the thread quietly, unlike the set-up failures, which leave
  // 1163.
  EXPECT_EQ(error_number.load(), 0);
  EXPECT_EQ(usb_device_state.load(), -1);
  EXPECT_EQ(files.lines().back(), "close");
  // The next run opens the receiver again.
  thread.stop();
  files.close();
  start("");
  ASSERT_TRUE(eventually([] { return input_block_count.load() >= 5; }));
  EXPECT_TRUE(logged("open SDR-14"));
}

// The stop's last resort: the receiver is closed from the controlling
// thread while SR14 reads; the read ends with an error and SR14 returns.
// The close wakes the read before it has returned itself: SR14 must not
// unload the library under it.
TEST_F(Sdr14Run, closing_the_receiver_under_a_read_ends_the_thread)
{
  start("stall_after 2\nclose_slow\n");
  ASSERT_TRUE(eventually([] { return input_block_count.load() >= 2; }));
  close_sdr14();
  // There is no stop request before this point, so the thread can only have returned because its
  // read ended.
  ASSERT_TRUE(eventually([] { return thread_status[THREAD_SR14].load() == THRSTAT_RETURNED; }));
  EXPECT_EQ(usb_device_state.load(), -1);
  EXPECT_EQ(files.lines().back(), "close");
  EXPECT_EQ(error_number.load(), 0);
}

TEST_F(Sdr14Run, a_receiver_that_stops_answering_still_stops)
{
  start("stall_after 3\nstop_silent\n");
  ASSERT_TRUE(eventually([] { return input_block_count.load() >= 3; }));
  thread.stop();
  EXPECT_EQ(files.lines().back(), "close");
  EXPECT_EQ(usb_device_state.load(), -1);
  EXPECT_EQ(error_number.load(), 0);
}

// Every key of the file is range-checked: "Inp.sel" is the direct input
// (0 or 1) of the SDR-14 or the SDR-IQ's attenuation of 10 to 25 dB.
TEST_F(Sdr14Run, parameter_file_values_out_of_range_are_refused)
{
  const struct {
    // Wide enough to write the extremes of a 32-bit int as plain numbers into the file; both must
    // be refused like other values out of range.
    long long att, input_select;
    int valid;
  } cases[] = {
      {0, 0, 1}, {0, 1, 1}, {0, 20, 1}, {0, 25, 1}, {0, 26, 0},
      {0, -1, 0}, {0, -2147483648LL, 0}, {2147483647LL, 0, 0}, {-2147483648LL, 0, 0},
  };
  for (const auto& c : cases) {
    {
      std::ofstream f("par_sdr14");
      f << "M_CIC2 [10]\nM_CIC5 [10]\nM_RCF [5]\nOL_RCF [0]\nSampl. clk adjust [0]\nAtt [" << c.att
        << "]\nInp.sel [" << c.input_select << "]\nCheck [2150200]\n";
    }
    // 7 is not valid for either receiver and not among the cases, so it shows whether a refused
    // file still changed the field.
    sdr14_parameters.input_select = 7;
    EXPECT_EQ(read_sdr14_parameters(), c.valid) << c.att << " " << c.input_select;
    EXPECT_EQ(sdr14_parameters.input_select, c.valid ? c.input_select : 7) << "the old values stay";
  }
}

TEST_F(Sdr14Run, set_up_failures_are_its_error)
{
  // The second case expects about 133333 Hz from the file against a setting of 200000. The third
  // replaces the file by one without M_CIC5 and the keys after M_RCF.
  const struct {
    const char* script;
    int device, speed;
    bool bad_file;
    int error;
  } cases[] = {
      {"name SDR-XX\n", 10000, 133333, false, 1163},
      {"device SDR-IQ\n", 10001, 200000, false, 1163},  // rate far from the setting
      {"", 10000, 133333, true, 1163},
  };
  for (const auto& c : cases) {
    ui.rx_ad_device_no = c.device;
    ui.rx_ad_speed = c.speed;
    // The temporary stream is destroyed at the end of the statement, so the file is complete on
    // disk before the thread starts.
    if (c.bad_file) std::ofstream("par_sdr14") << "M_CIC2 [10]\nM_RCF [5]\n";
    start(c.script);
    ASSERT_TRUE(eventually([] { return thread_status[THREAD_SR14].load() == THRSTAT_RETURNED; })) << c.script;
    EXPECT_EQ(error_number.load(), c.error) << c.script;
    EXPECT_EQ(files.lines().back(), "close") << c.script;
    EXPECT_EQ(input_block_count.load(), 0);
    TearDown();
    SetUp();
  }
}

TEST_F(Sdr14Run, without_the_library_or_an_entry_it_waits_until_stopped)
{
  const std::string missing_entry = sim_library("ftd2xx_no_timeouts", "libftd2xx.so");
  // The strings of the list live until the loop ends, which keeps the c_str() pointer valid while
  // the thread runs. TearDown puts the old name back before they go.
  for (const std::string& name : {std::string("/nonexistent/libftd2xx.so"), missing_entry}) {
    ftd2xx_library_name = name.c_str();
    start("");
    // A fixed wait, since the point is that nothing happens: the status must still be CREATED
    // afterwards.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(thread_status[THREAD_SR14].load(), THRSTAT_CREATED) << name;
    thread.stop();
    EXPECT_EQ(usb_device_state.load(), -1);
    EXPECT_EQ(error_number.load(), 0);
    EXPECT_EQ(input_block_count.load(), 0);
    TearDown();
    SetUp();
  }
}

TEST_F(Sdr14Run, a_stop_while_the_screen_thread_starts_is_no_error)
{
  // Only the command and status cells are set and no screen thread is run, so to SR14 the screen
  // thread stays in its starting phase throughout.
  set_thread_command(THREAD_SCRE, THRCMD_RUN);
  set_thread_status(THREAD_SCRE, THRSTAT_CREATED);
  start("");
  EXPECT_TRUE(eventually([&] {
    return logged(hex_bytes({0x08, 0x00, 0x18, 0x00, 0x81, 0x02, 0x00, 0x00}));
  }));
  thread.stop();
  // The cells are shared by the whole program, so they go back to idle for the tests that follow.
  set_thread_command(THREAD_SCRE, THRCMD_IDLE);
  set_thread_status(THREAD_SCRE, THRSTAT_IDLE);
  EXPECT_EQ(error_number.load(), 0);
  EXPECT_EQ(files.lines().back(), "close");
}

TEST(sdr14_values, attenuator_bytes_and_filter_scale)
{
  // The expected bytes fit 127 * 10^(gain/20), rounded: -10 dB gives 40.2, so 40. Where the gain
  // is below minus the input selection, 128 is added and the gain counts 10 dB higher: -25 becomes
  // -15, which gives 22.6, so 23 + 128 = 151.
  const struct {
    int gain, input_select, byte;
  } cases[] = {{-10, 20, 40}, {-25, 20, 151}, {0, 20, 127}, {-36, 10, 128 | 6}};
  for (const auto& c : cases) EXPECT_EQ(sdriq_attenuator_byte(c.gain, c.input_select), c.byte) << c.gain;

  // The filter's peak is scaled to 524287 at its centre, and it is
  // symmetric about it; M_RCF 32 leaves no room for smoothing.
  const int decimations[][3] = {{10, 10, 5}, {2, 2, 2}, {16, 32, 32}, {10, 10, 7}};
  for (const auto& d : decimations) {
    int32_t c[256];
    sdr14_rcf_coefficients(d[0], d[1], d[2], c);
    EXPECT_EQ(c[128], 524287) << d[2];
    // With 256 values and the centre at 128, c[0] has no mirror partner; it is covered only by the
    // limit check below.
    for (int j = 1; j < 128; j++) EXPECT_EQ(c[128 - j], c[128 + j]) << j;
    for (int j = 0; j < 256; j++) EXPECT_LE(std::abs(c[j]), 524287) << j;
  }
}

}  // namespace
