#include "io/converter_units.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "frame/fonts/fonts.h"
#include "frame/key_ring.h"
#include "frame/mode_params.h"
#include "frame/screen.h"
#include "frame/services.h"
#include "frame/textkit.h"
#include "frame/graph_window.h"
#include "frame/mouse.h"
#include "frame/run_cells.h"
#include "graphs/freq_window.h"
#include "graphs/graph_setup.h"
#include "graphs/screen_requests.h"
#include "graphs/wide_graph.h"
#include "hardware_sim.h"
#include "platform/dynlib.h"
#include "rxchain/input_path.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"
#include "tests/scratch_dir.h"
#include "tests/frame/key_ring_util.h"
#include "tests/frame/semaphore_util.h"
#include "tx/tx_setup.h"

namespace {

// The simulated port with its units, loaded as the program loads it.
struct ConverterUnits : ::testing::Test {
  sim_port port;
  user_interface saved_ui;
  freq_window_record saved_fg;
  tx_window_record saved_tg;
  int saved_mask = 0, saved_inverted = 0;

  void SetUp() override
  {
    saved_ui = ui;
    saved_fg = fg;
    saved_tg = tg;
    saved_mask = echo_pin_mask;
    saved_inverted = echo_pin_inverted;
    error_number = 0;
    std::memset(wide_graph_message_text, 0, sizeof wide_graph_message_text);
  }
  // Loads the port with the script and starts the port as start-up does.
  void start(const std::string& script)
  {
    port.load(script);
    if (HasFatalFailure()) return;
    ui.parport = 0x378;
    ui.parport_read_pin = 10;
    ui.rx_ad_device_no = 0;
    unit_control_bits = 3;
    set_parport_usable();
    ASSERT_EQ(parport_usable.load(), 1);
    reset_unit_table();
  }
  void TearDown() override
  {
    reset_unit_table();
    // Cases that tear down and set up again inside a test come here once
    // more at its end: a handle closed already is never closed twice.
    port.unload();
    unit_control_bits = 3;
    hand_key_down = 0;
    units_busy = 0;
    unit_echo_errors = 0;
    rx_unit_freq_correction = 0.0;
    tx_unit_freq_correction = 0.0;
    tx_offset_mhz = 0.0;
    passband_direction = 1;
    ui = saved_ui;
    fg = saved_fg;
    tg = saved_tg;
    echo_pin_mask = saved_mask;
    echo_pin_inverted = saved_inverted;
    std::memset(wide_graph_message_text, 0, sizeof wide_graph_message_text);
    error_number = 0;
  }
  // Steps the protocol as the input path does until it is idle; the
  // number of steps taken.
  static int run_protocol(int limit = 100000)
  {
    int steps = 0;
    while (unit_protocol_state.load() != 0 && steps < limit) {
      unit_protocol_step();
      steps++;
    }
    return steps;
  }
  std::vector<std::string> latches() const
  {
    std::vector<std::string> out;
    for (const auto& l : port.files.lines())
      if (l.rfind("latch ", 0) == 0) out.push_back(l);
    return out;
  }
  std::vector<std::string> pin14_changes() const
  {
    std::vector<std::string> out;
    for (const auto& l : port.files.lines())
      if (l.rfind("pin14 ", 0) == 0) out.push_back(l);
    return out;
  }
  static void tune_rx(double mhz)
  {
    fg.freq = mhz;
    set_rx_unit_frequency();
  }
};

TEST_F(ConverterUnits, receive_frequencies_latch_the_words_of_their_segment)
{
  const struct {
    double mhz, tuned, step;
    int direction;
    std::vector<std::string> latched;  // in the order sent
  } cases[] = {
      // The 144 MHz segment: RXKA first, then RXKB, then RXKC.
      {144.130, 144.125, 0.025, -1, {"latch 16 2", "latch 32 8", "latch 8 8"}},
      // Above the last segment: pulled down to its top channel.
      {146.5, 145.95, 0.025, -1, {"latch 16 1", "latch 32 1", "latch 8 1"}},
      // An HF segment: the units, then the gain word of RXKD's segment.
      {7.1, 7.1, 0.025, -1, {"latch 16 4", "latch 32 8", "latch 2 4", "latch 1 11"}},
      {70.2, 70.2, 0.025, -1, {"latch 16 4", "latch 32 4"}},
      // Between segments 1 and 2 the midpoint decides: 2.5 MHz, no unit.
      {2.4, 2.5, 0.025, 1, {}},
      // Below 0.8375 MHz the segment without steps: no division, no unit.
      {0.5, 0.0, 0.0, 1, {}},
      {0.0, 0.0, 0.0, 1, {}},
  };
  for (const auto& c : cases) {
    start("");
    tune_rx(c.mhz);
    run_protocol();
    EXPECT_NEAR(fg.freq, c.tuned, 1e-9) << c.mhz;
    EXPECT_NEAR(fg.fq_inc, c.step, 1e-12) << c.mhz;
    EXPECT_EQ(fg.direction, c.direction) << c.mhz;
    EXPECT_EQ(passband_direction.load(), c.direction) << c.mhz;
    EXPECT_EQ(latches(), c.latched) << c.mhz;
    EXPECT_EQ(units_busy.load(), 0) << c.mhz;
    EXPECT_EQ(error_number.load(), 0) << c.mhz;
    TearDown();
    SetUp();
  }
}

TEST_F(ConverterUnits, each_word_takes_two_steps_a_bit_and_three_more)
{
  start("");
  units_busy = 1;
  tune_rx(144.130);
  EXPECT_EQ(units_busy.load(), 1);
  EXPECT_EQ(unit_protocol_state.load(), 1);
  EXPECT_EQ(run_protocol(), (2 * 4 + 3) + (2 * 5 + 3) + (2 * 4 + 3));
  EXPECT_EQ(units_busy.load(), 0);
  // Again: nothing changed, nothing queued, the protocol stays idle.
  tune_rx(144.130);
  EXPECT_EQ(unit_protocol_state.load(), 0);
  EXPECT_EQ(unit_stack_count(), 0);
  EXPECT_EQ(latches().size(), 3u);
  // The units' corrections for their words: RXKA 2 (index 2), RXKB 8
  // (index 1), RXKC 8 (index 0).
  EXPECT_DOUBLE_EQ(rx_unit_freq_correction.load(), 180.0 - 100.0 + 0.0);
}

TEST_F(ConverterUnits, a_unit_queued_during_a_word_is_still_sent)
{
  start("");
  tune_rx(144.130);
  for (int i = 0; i < 5; i++) unit_protocol_step();
  ASSERT_NE(unit_protocol_state.load(), 0);
  // Only RXKA changes (channel 7: word 1).
  tune_rx(144.155);
  run_protocol();
  // The last queued goes first: RXKA's new word before the rest.
  EXPECT_EQ(latches(), (std::vector<std::string>{"latch 16 2", "latch 16 1", "latch 32 8", "latch 8 8"}));
  // The word that was sent is the one the table holds: tuning back sends
  // RXKA again.
  tune_rx(144.130);
  run_protocol();
  EXPECT_EQ(latches().back(), "latch 16 2");
}

TEST_F(ConverterUnits, setters_on_other_threads_lose_no_unit)
{
  start("");
  std::atomic<int> done{0};
  // The input thread steps the protocol while two setters retune.
  std::thread input([&] {
    while (!done.load() || unit_protocol_state.load() != 0) {
      if (unit_protocol_state.load() != 0) unit_protocol_step();
      std::this_thread::yield();
    }
  });
  ui.tx_da_channels = 2;
  std::thread tx([&] {
    for (int i = 0; i < 200; i++) {
      while (unit_stack_count() > 64) std::this_thread::yield();
      tg.freq = (i % 2) ? 144.2 : 144.31;
      set_tx_unit_frequency();
    }
  });
  const double rx_freqs[] = {144.130, 144.155, 7.1, 70.2, 144.5};
  for (int i = 0; i < 200; i++) {
    while (unit_stack_count() > 64) std::this_thread::yield();
    tune_rx(rx_freqs[i % 5]);
  }
  tx.join();
  done = 1;
  input.join();
  // Every unit's last latched word is the word its table holds.
  for (int address : {1, 2, 4, 8, 16, 32, 64, 128}) {
    std::string last;
    std::string prefix = "latch " + std::to_string(address) + " ";
    for (const auto& l : latches())
      if (l.rfind(prefix, 0) == 0) last = l;
    if (unit_tables[address].word < 0) continue;
    EXPECT_EQ(last, prefix + std::to_string(unit_tables[address].word)) << address;
  }
  EXPECT_EQ(unit_stack_count(), 0);
  EXPECT_EQ(units_busy.load(), 0);
  EXPECT_EQ(error_number.load(), 0);
}

TEST_F(ConverterUnits, tuning_never_touches_the_transmit_switch)
{
  start("");
  // Start-up writes the switch off once.
  EXPECT_EQ(pin14_changes(), std::vector<std::string>{"pin14 0"});
  tune_rx(144.130);
  run_protocol();
  tune_rx(7.1);
  run_protocol();
  EXPECT_EQ(pin14_changes(), std::vector<std::string>{"pin14 0"});
  set_tx_switch(1);
  tune_rx(70.2);
  ui.tx_da_channels = 2;
  tg.freq = 144.2;
  set_tx_unit_frequency();
  run_protocol();
  set_tx_switch(0);
  EXPECT_EQ(pin14_changes(), (std::vector<std::string>{"pin14 0", "pin14 1", "pin14 0"}));
  EXPECT_EQ(unit_control_bits.load() & 2, 2);
}

TEST_F(ConverterUnits, late_echoes_pass_and_a_missing_one_is_shown)
{
  // The flag is cleared for every word; the message stays.
  const struct {
    const char* script;
    int errors;
    const char* message;
  } cases[] = {
      {"lag 16 1\nlag 32 2\nlag 8 3\n", 0, ""},
      {"lag 16 never\n", 0, "  ERROR: RXKA"},
      {"lag 8 never\n", 1, "  ERROR: RXKC"},
  };
  for (const auto& c : cases) {
    start(c.script);
    tune_rx(144.130);
    run_protocol();
    // The word is latched whether or not the echo came.
    EXPECT_EQ(latches(), (std::vector<std::string>{"latch 16 2", "latch 32 8", "latch 8 8"})) << c.script;
    EXPECT_EQ(unit_echo_errors.load(), c.errors) << c.script;
    EXPECT_STREQ(wide_graph_message_text[2], c.message) << c.script;
    TearDown();
    SetUp();
  }
  // The echo read inverted on pin 11 and on the other pins.
  for (int pin : {11, 13, 15}) {
    start("echo_pin " + std::to_string(pin) + "\n");
    ui.parport_read_pin = pin;
    init_parport_pins();
    tune_rx(70.2);
    run_protocol();
    EXPECT_EQ(unit_echo_errors.load(), 0) << pin;
    EXPECT_EQ(latches().size(), 2u) << pin;
    TearDown();
    SetUp();
  }
}

TEST_F(ConverterUnits, hand_key_reads_pin_13)
{
  start("handkey down\n");
  read_hand_key();
  EXPECT_EQ(hand_key_down.load(), 1);
  TearDown();
  SetUp();
  start("");
  hand_key_down = 1;
  read_hand_key();
  EXPECT_EQ(hand_key_down.load(), 0);
  // Without a port nothing is read.
  parport_usable = 0;
  hand_key_down = 1;
  read_hand_key();
  EXPECT_EQ(hand_key_down.load(), 1);
}

TEST_F(ConverterUnits, transmit_frequency_with_the_units_and_with_one_channel)
{
  start("");
  ui.tx_da_channels = 2;
  tg.freq = 144.2;
  set_tx_unit_frequency();
  EXPECT_NEAR(tg.band_fq, 144.175, 1e-9);
  EXPECT_NEAR(tg.freq, 144.2, 1e-9);
  EXPECT_NEAR(tx_offset_mhz.load(), 0.025, 1e-9);
  EXPECT_EQ(tg.direction, -1);
  run_protocol();
  EXPECT_EQ(latches(), (std::vector<std::string>{"latch 4 8", "latch 64 4", "latch 128 8"}));
  EXPECT_DOUBLE_EQ(tx_unit_freq_correction.load(), 25.0 + 700.0 + 2200.0);

  // One channel: the offset in MHz is bounded by Tx da speed / 8 in Hz.
  ui.tx_da_channels = 1;
  ui.tx_da_speed = 48000;
  const struct {
    double in, out;
  } cases[] = {{0.01, 0.006}, {-0.01, -0.006}, {0.003, 0.003}, {0.0, 0.0}};
  for (const auto& c : cases) {
    tg.freq = c.in;
    set_tx_unit_frequency();
    EXPECT_NEAR(tg.freq, c.out, 1e-12) << c.in;
    EXPECT_NEAR(tx_offset_mhz.load(), c.out, 1e-12) << c.in;
    EXPECT_DOUBLE_EQ(tg.fq_inc, 0.00001);
    EXPECT_DOUBLE_EQ(tg.band_fq, 0.0);
  }
}

TEST_F(ConverterUnits, a_full_stack_refuses_the_next_unit)
{
  start("");
  for (int i = 0; i < unit_stack_size; i++) queue_rxka_band(i % 2);
  EXPECT_EQ(unit_stack_count(), unit_stack_size);
  EXPECT_EQ(error_number.load(), 0);
  queue_rxka_band(2);
  EXPECT_EQ(error_number.load(), 213768);
  EXPECT_EQ(unit_stack_count(), unit_stack_size);
  // The refused word was not taken as sent.
  EXPECT_EQ(unit_tables[16].word, 8 >> 1);
}

TEST_F(ConverterUnits, gain_steps_of_each_receiver)
{
  const struct {
    int device, gain, clamped, step;
  } cases[] = {
      {10000, 5, 0, 10},    {10000, -15, -10, 10}, {10000, -45, -30, 10},
      {10001, -25, -25, 1}, {10001, -40, -36, 1},  {10002, -29, -20, 10},
      {0, -12, -10, 5},     {0, 17, 10, 5},        {0, -30, -15, 5},
  };
  for (const auto& c : cases) {
    ui.rx_ad_device_no = c.device;
    fg.gain = c.gain;
    set_rx_attenuator();
    EXPECT_EQ(fg.gain, c.clamped) << c.device << " " << c.gain;
    EXPECT_EQ(fg.gain_inc, c.step) << c.device;
  }
}

TEST_F(ConverterUnits, usb_receivers_only_count_the_change)
{
  const struct {
    int device;
    double mhz;
    int direction;
  } cases[] = {{10000, 40.0, -1}, {10001, 20.0, 1}, {10000, 80.0, 1}, {10002, 40.0, 1}};
  for (const auto& c : cases) {
    ui.rx_ad_device_no = c.device;
    reset_unit_table();
    EXPECT_EQ(units_busy.load(), 0);
    int sdr = sdr14_change_count.load(), pers = perseus_change_count.load();
    rx_unit_freq_correction = 55.0;
    tune_rx(c.mhz);
    EXPECT_EQ(fg.direction, c.direction) << c.mhz;
    EXPECT_EQ(passband_direction.load(), c.direction);
    EXPECT_DOUBLE_EQ(fg.fq_inc, 0.1);
    EXPECT_DOUBLE_EQ(rx_unit_freq_correction.load(), 0.0);
    EXPECT_EQ(sdr14_change_count.load() - sdr, c.device == 10002 ? 0 : 1);
    EXPECT_EQ(perseus_change_count.load() - pers, c.device == 10002 ? 1 : 0);
  }
}

// The test screen toggles the address lines, the data line and the clock
// by key, never the transmit switch; without a port it is an error.
TEST_F(ConverterUnits, test_screen_toggles_the_lines_but_not_the_switch)
{
  test_key_ring keys;
  test_semaphores semaphores;
  ASSERT_TRUE(set_screen_size(640, 480));
  build_palette();
  select_font(1);
  keys.install();
  key_ring_write = 0;
  key_ring_read = 0;
  semaphores.remember();
  if (!os_semaphore_is_open(&semaphore_table[SEM_KEYBOARD])) create_semaphore(SEM_KEYBOARD);
  start("");
  for (const char* k = "14dcx"; *k; k++) key_ring_put(*k);
  parport_test_screen();
  EXPECT_EQ(Inp32(0x378) & 255, 2 | 16);
  EXPECT_EQ(Inp32(0x37a) & 255, 8 | 1 | 2);
  EXPECT_EQ(pin14_changes(), std::vector<std::string>{"pin14 0"});
  parport_usable = 0;
  parport_test_screen();
  EXPECT_EQ(error_number.load(), 1064);
  keys.restore();
  semaphores.restore();
  tvk_inkey = 0;
}

TEST_F(ConverterUnits, without_a_port_nothing_is_usable)
{
  port_library_loaded = 0;
  ui.parport = 0x378;
  set_parport_usable();
  EXPECT_EQ(parport_usable.load(), 0);
  ui.rx_ad_device_no = 0;
  reset_unit_table();
  EXPECT_EQ(units_busy.load(), 0);
  tune_rx(144.13);
  EXPECT_EQ(unit_protocol_state.load(), 0);
  set_tx_switch(1);
  EXPECT_EQ(unit_control_bits.load() & 2, 2);
}


// The frequency window on the simulated port: what it types and steps
// reaches the units as the protocol sends it.
struct WindowOnUnits : ConverterUnits {
  scratch_dir folder;
  int saved_mode = 0;
  float saved_speed = 0;
  void SetUp() override
  {
    ConverterUnits::SetUp();
    folder.enter("tarvik_fg_units");
    ASSERT_TRUE(set_screen_size(640, 480));
    select_font(1);
    saved_mode = mode_index.load();
    saved_speed = timf1_sampling_speed;
    mode_index.store(1);
    timf1_sampling_speed = 96000;
    clear_screen_objects();
    clear_screen_requests();
    for (auto& c : mix1_channel_freq) c.store(-1.0f);
    signal_freq_min.store(0.0f);
    signal_freq_max.store(96000.0f);
    file_input_state.store(0);
    ui.network_flag = 0;
  }
  void TearDown() override
  {
    clear_screen_objects();
    clear_screen_requests();
    for (auto& c : mix1_channel_freq) c.store(-1.0f);
    signal_freq_max.store(0.0f);
    run_tx_enabled.store(0);
    spectrum_base_mhz.store(0);
    mode_index.store(saved_mode);
    timf1_sampling_speed = saved_speed;
    folder.leave();
    ConverterUnits::TearDown();
  }
  void open_window()
  {
    init_freq_window();
    open_freq_window();
    run_protocol();
  }
  static void click_area(int n)
  {
    const button_rect& r = freq_window_buttons[n - 1];
    mouse_x.store((r.x1 + r.x2) / 2);
    mouse_y.store((r.y1 + r.y2) / 2);
    left_button_state.store(1);
    freq_window_press();
    left_button_state.store(2);
    freq_window_drag();
  }
  static void typed_frequency(const char* text)
  {
    snprintf(numeric_entry_box.text, sizeof numeric_entry_box.text, "%s_", text);
    numeric_entry_box.float_result = float(atof(text));
    freq_entry_done();
  }
  size_t latch_count() const { return latches().size(); }
};

TEST_F(WindowOnUnits, TypedFrequencyAndTheArrowButtonsReachTheUnits)
{
  start("");
  open_window();
  typed_frequency("144.13");
  // Until the words are out the buttons wait.
  EXPECT_EQ(units_busy.load(), 1);
  click_area(freq_area_freq_up);
  EXPECT_NEAR(fg.freq, 144.125, 1e-9);
  run_protocol();
  EXPECT_EQ(latches(), (std::vector<std::string>{"latch 16 2", "latch 32 8", "latch 8 8"}));
  // One channel up and back: only RXKA changes.
  click_area(freq_area_freq_up);
  run_protocol();
  EXPECT_NEAR(fg.freq, 144.15, 1e-9);
  click_area(freq_area_freq_down);
  run_protocol();
  EXPECT_NEAR(fg.freq, 144.125, 1e-9);
  std::vector<std::string> l = latches();
  ASSERT_EQ(l.size(), 5u);
  EXPECT_EQ(l[3], "latch 16 1");
  EXPECT_EQ(l[4], "latch 16 2");
  // An HF segment has the gain unit: the gain buttons step its word.
  typed_frequency("7.1");
  run_protocol();
  EXPECT_EQ(latches().back(), "latch 1 11");
  click_area(freq_area_gain_down);
  run_protocol();
  EXPECT_EQ(fg.gain, -5);
  EXPECT_EQ(latches().back(), "latch 1 3");
  click_area(freq_area_gain_up);
  run_protocol();
  EXPECT_EQ(fg.gain, 0);
  EXPECT_EQ(latches().back(), "latch 1 11");
  EXPECT_EQ(error_number.load(), 0);
}

TEST_F(WindowOnUnits, RetuneToTheTxFrequencyTakesTheUnitsCorrectionIntoAccount)
{
  start("");
  open_window();
  run_tx_enabled.store(1);
  tg.freq = 144.13;
  tune_rx_to_tx_freq();
  // The units' channel is 144.125 MHz, their oscillators 80 Hz off.
  EXPECT_NEAR(fg.freq, 144.125, 1e-9);
  EXPECT_DOUBLE_EQ(rx_unit_freq_correction.load(), 80.0);
  EXPECT_NEAR(spectrum_base_mhz.load(), 144.125 - 0.048, 1e-9);
  // 5 kHz above the centre of the spectrum, less the correction.
  EXPECT_NEAR(mix1_channel_freq[0].load(), 48000.0 + 5000.0 - 80.0, 0.01);
  run_protocol();
  EXPECT_EQ(latches().size(), 3u);
  // A TX frequency past the selectable range leaves channel 0 where it is.
  signal_freq_max.store(40000.0f);
  mix1_channel_freq[0].store(1000.0f);
  tg.freq = 144.2;
  tune_rx_to_tx_freq();
  EXPECT_NEAR(fg.freq, 144.2, 1e-9);
  EXPECT_FLOAT_EQ(mix1_channel_freq[0].load(), 1000.0f);
  run_protocol();
  EXPECT_EQ(error_number.load(), 0);
}

}  // namespace
