// Receive-mode parameters: files written by the program read back, damaged
// or unfit files fall back to the mode's defaults through the edit
// screens, the defaults follow the input rate, and the .wav layout and the
// ui copy behave as a run needs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "frame/errors.h"
#include "frame/fonts/fonts.h"
#include "frame/key_ring.h"
#include "frame/mode_params.h"
#include "frame/mouse.h"
#include "frame/params.h"
#include "frame/screen.h"
#include "frame/services.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "frame/userint.h"
#include "platform/cpu_features.h"
#include "platform/sync.h"
#include "tests/frame/file_util.h"
#include "tests/frame/key_ring_util.h"
#include "tests/frame/semaphore_util.h"

namespace {

std::vector<int32_t> genparm_values()
{
  std::vector<int32_t> v;
  for (int i = 0; i < genparm_count; i++) v.push_back(genparm_item(i));
  return v;
}

// The mode-file text of the values given.
std::string genparm_text(const std::vector<int32_t>& v)
{
  std::string s;
  char line[200];
  for (int i = 0; i < genparm_count; i++) {
    snprintf(line, sizeof line, "%s [%d]\n", genparm_key_table[i].key, v[i]);
    s += line;
  }
  return s;
}

int direction_seen;
int direction_calls;
void record_direction(int d)
{
  direction_seen = d;
  direction_calls++;
}

// The receive chain and the recordings as the base alone finds them: no
// sizes, no memory trial, no recording to reopen.
int sizes_unknown(mode_sizes*) { return 0; }
void no_trial_allocation() {}
int no_recording(int) { return 1; }

class ModeParameters : public ::testing::Test {
 protected:
  void SetUp() override
  {
    char tmpl[] = "/tmp/tvk_modeparams_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    ASSERT_EQ(chdir(dir.c_str()), 0);
    error_number.store(0);
    kill_flag.store(0);
    os_semaphore_create(&closedown_semaphore, 0, 1024);
    ASSERT_TRUE(set_screen_size(640, 480));
    select_font(2);
    compute_text_grid();
    own_keys.install();
    own_semaphores.remember();
    if (!os_semaphore_is_open(&semaphore_table[SEM_KEYBOARD])) create_semaphore(SEM_KEYBOARD);
    memset(&ui, 0, sizeof ui);
    ui.rx_input_mode = 0;
    ui.rx_rf_channels = 1;
    ui.rx_ad_channels = 1;
    ui.rx_ad_speed = 48000;
    ui.rx_min_da_speed = 8000;
    ui.rx_max_da_speed = 48000;
    ui.rx_min_da_channels = 1;
    ui.rx_max_da_channels = 2;
    ui_saved = ui;
    mmx_present = 0;
    sse_present = 0;
    mode_index.store(1);
    mode_end_code.store(0);
    memset(&genparm, 0, sizeof genparm);
    genparm_file_name[0] = 0;
    saved_recording_par_name = recording_par_name;
    recording_par_name[0] = 0;
    wav_input = 0;
    wav_iq = 0;
    wav_invert = 0;
    recording_repeat = 0;
    file_input_state.store(0);
    compute_receive_sizes_hook = sizes_unknown;
    trial_allocation_hook = no_trial_allocation;
    open_input_recording_hook = no_recording;
    spectrum_direction_hook = record_direction;
    direction_seen = 0;
    direction_calls = 0;
  }
  void TearDown() override
  {
    own_keys.restore();
    own_semaphores.restore();
    snprintf(recording_par_name, sizeof recording_par_name, "%s", saved_recording_par_name.c_str());
    os_semaphore_close(&closedown_semaphore);
    compute_receive_sizes_hook = nullptr;
    trial_allocation_hook = nullptr;
    open_input_recording_hook = nullptr;
    spectrum_direction_hook = nullptr;
    if (chdir("/tmp") == 0) {
      std::string cmd = "rm -rf '" + dir + "'";
      (void)system(cmd.c_str());
    }
  }

  // A good file for the current mode and input.
  std::vector<int32_t> good_values()
  {
    set_genparm_defaults();
    genparm.check = genparm_check_stamp;
    std::vector<int32_t> v = genparm_values();
    memset(&genparm, 0, sizeof genparm);
    return v;
  }

  // Runs the set-up with the keys typed ahead. Should it still wait after
  // a while (a key too few), the kill flag ends it and the test fails.
  void run_setup(int force_edit, const std::vector<int>& keys)
  {
    for (int k : keys) key_ring_put(k);
    std::atomic<int> done{0};
    std::thread t([&] {
      setup_mode_parameters(force_edit);
      done.store(1);
    });
    auto start = std::chrono::steady_clock::now();
    while (!done.load() && std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const bool finished = done.load();
    if (!finished) kill_flag.store(1);
    t.join();
    EXPECT_TRUE(finished) << "the set-up waited for more keys";
    EXPECT_EQ(key_ring_read.load(), key_ring_write.load()) << "keys left unread";
  }

  std::string dir, saved_recording_par_name;
  test_key_ring own_keys;
  test_semaphores own_semaphores;
};

// Defaults of mode m at the fixture's input, as the edit screens start them.
std::vector<int32_t> defaults_for(int m)
{
  const int keep = mode_index.load();
  mode_index.store(m);
  set_genparm_defaults();
  genparm.check = genparm_check_stamp;
  std::vector<int32_t> v = genparm_values();
  mode_index.store(keep);
  return v;
}

TEST_F(ModeParameters, KeyTableMatchesRecordAndDefaultsPassTheLimits)
{
  for (int i = 0; i < genparm_count; i++) {
    EXPECT_EQ(&genparm_item(i), reinterpret_cast<int32_t*>(&genparm) + i) << i;
    EXPECT_EQ(genparm_index(genparm_key_table[i].key), i);
  }
  ui.rx_max_da_speed = 48000;
  for (int m = 0; m < mode_count; m++) {
    mode_index.store(m);
    set_genparm_defaults();
    genparm.check = genparm_check_stamp;
    char reason[300] = "";
    EXPECT_EQ(check_genparm(1, reason, sizeof reason), 1) << mode_names[m] << ": " << reason;
  }
}

TEST_F(ModeParameters, WrittenFileReadsBackWithoutScreens)
{
  std::vector<int32_t> v = good_values();
  v[0] = 333;     // first FFT bandwidth
  v[3] = 17;      // storage time
  v[21] = 9;      // mixer reduction
  v[26] = 22050;  // output rate
  for (int i = 0; i < genparm_count; i++) genparm_item(i) = v[i];
  ASSERT_EQ(write_genparm_file(), 1);
  EXPECT_STREQ(genparm_file_name, "par_cw");
  const std::string text = read_file("par_cw");
  EXPECT_EQ(text.find(genparm_text(v)), 0u);
  EXPECT_EQ(text.substr(text.size() - 13), "\nTarvik-03.11");

  memset(&genparm, 0, sizeof genparm);
  genparm_file_name[0] = 0;
  run_setup(0, {});
  EXPECT_EQ(genparm_values(), v);
  EXPECT_STREQ(genparm_file_name, "par_cw");
  EXPECT_EQ(read_file("par_cw"), text);  // accepted files are not rewritten
  EXPECT_EQ(error_number.load(), 0);
}

TEST_F(ModeParameters, WindowsMadeFilesAndSizeLimit)
{
  const std::vector<int32_t> v = good_values();
  std::string text = genparm_text(v);
  std::string crlf;
  for (char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  // 4094 bytes once CR LF counts as LF: read.
  write_file("par_cw", crlf + std::string(4094 - text.size(), '.'));
  run_setup(0, {});
  EXPECT_EQ(genparm_values(), v);
  // 4095: rejected, the defaults come with the edit screens.
  const std::vector<int32_t> defaults = defaults_for(1);
  memset(&genparm, 0, sizeof genparm);
  write_file("par_cw", text + std::string(4095 - text.size(), '.'));
  run_setup(0, {' ', 'X'});
  EXPECT_EQ(genparm_values(), defaults);
}

TEST_F(ModeParameters, BadFilesFallBackToDefaults)
{
  const std::vector<int32_t> good = good_values();
  auto with = [&](int i, int32_t value) {
    std::vector<int32_t> v = good;
    v[i] = value;
    return genparm_text(v);
  };
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string s = genparm_text(good);
    size_t p = s.find(from);
    EXPECT_NE(p, std::string::npos) << from;
    if (p != std::string::npos) s.replace(p, from.size(), to);
    return s;
  };
  const std::string text = genparm_text(good);
  struct {
    const char* what;
    std::string file;
    int mode;
  } cases[] = {
      {"keys out of order", replaced("Sellim maxlevel [", "Enable second FFT ["), 1},
      {"a key misspelt", replaced("AFC lock range Hz [", "AFC lock rang Hz ["), 1},
      {"no [", replaced("Spur timeconstant (0.1sek) [", "Spur timeconstant (0.1sek) "), 1},
      {"ends early", text.substr(0, text.find("A/D speed")), 1},
      {"last line without its end", text.substr(0, text.size() - 1), 1},
      {"int32 overflow", replaced("First FFT amplitude [", "First FFT amplitude [99999999999"), 1},
      {"value above its maximum", with(0, 6001), 1},
      {"value below its minimum", with(8, 199), 1},
      {"other stamp", with(30, 258), 1},
      {"input rate changed by 20 Hz", with(29, 47980), 1},
      {"Morse decoding in SSB", with(18, 1), 3},
      {"output rate above the device's", with(26, 96000), 1},
      {"first FFT version the input cannot run", with(2, 1), 1},
      {"empty file", "", 1},
  };
  for (const auto& c : cases) {
    const std::vector<int32_t> defaults = defaults_for(c.mode);
    mode_index.store(c.mode);
    memset(&genparm, 0, sizeof genparm);
    const std::string name = mode_file_names[c.mode];
    write_file(name, c.file);
    // A key for the reason, X on the first edit screen.
    run_setup(0, {' ', 'X'});
    EXPECT_EQ(genparm_values(), defaults) << c.what;
    // The file now holds the defaults.
    EXPECT_EQ(read_file(name).find(genparm_text(defaults)), 0u) << c.what;
  }
  // A missing file takes the same way.
  const std::vector<int32_t> defaults = defaults_for(1);
  remove("par_cw");
  mode_index.store(1);
  memset(&genparm, 0, sizeof genparm);
  run_setup(0, {' ', 'X'});
  EXPECT_EQ(genparm_values(), defaults);
  EXPECT_EQ(error_number.load(), 0);
}

TEST_F(ModeParameters, ReasonsShown)
{
  const std::vector<int32_t> good = good_values();
  std::string text = genparm_text(good);
  char reason[300];
  EXPECT_EQ(parse_genparm_text(text.c_str(), int(text.find("Check")) + 2, reason, sizeof reason), 0);
  EXPECT_STREQ(reason, "Error: Check  ");
  std::string early = text.substr(0, text.find("Check"));
  EXPECT_EQ(parse_genparm_text(early.c_str(), int(early.size()), reason, sizeof reason), 0);
  EXPECT_STREQ(reason, "Premature end of file");

  struct {
    int item;
    int32_t value;
    const char* reason;
  } cases[] = {
      {29, 48020, "Input sampling speed changed 48000  (old=48020)"},
      {29, 0, "Input sampling speed changed 48000  (old=0)"},
      {30, 260, "GENPARM version changed"},
      {0, -1, "Illegal value for First FFT bandwidth (Hz): -1 (0 to 6000)"},
      {26, 5000, "Output sampling speed out of range 5000  (8000 to 48000)"},
  };
  for (const auto& c : cases) {
    for (int i = 0; i < genparm_count; i++) genparm_item(i) = good[i];
    genparm_item(c.item) = c.value;
    EXPECT_EQ(check_genparm(1, reason, sizeof reason), 0) << c.reason;
    EXPECT_STREQ(reason, c.reason);
  }
  // 10 Hz off passes (ratio about 0.0001); the check is skipped after a
  // recording was reopened.
  for (int i = 0; i < genparm_count; i++) genparm_item(i) = good[i];
  genparm.ad_speed = 48010;
  EXPECT_EQ(check_genparm(1, reason, sizeof reason), 1) << reason;
  genparm.ad_speed = 96000;
  EXPECT_EQ(check_genparm(0, reason, sizeof reason), 1) << reason;
  // A rate of 0 or below on the input side fails as well.
  ui.rx_ad_speed = 0;
  genparm.ad_speed = 0;
  EXPECT_EQ(check_genparm(1, reason, sizeof reason), 0);
}

// The device clamp of the output mode never takes it past the limits the
// next read checks: a file saved after it reads back without the screens.
TEST_F(ModeParameters, OutputModeClampedToTheDevicePassesTheNextCheck)
{
  const std::vector<int32_t> good = good_values();
  const int key = genparm_index("Default output mode");
  ASSERT_GE(key, 0);
  const genparm_key& limits = genparm_key_table[key];
  struct {
    int32_t min_channels, max_channels;
  } devices[] = {{1, 1}, {1, 2}, {2, 2}};
  char reason[300];
  for (const auto& d : devices) {
    ui.rx_min_da_channels = d.min_channels;
    ui.rx_max_da_channels = d.max_channels;
    for (int32_t m = limits.min; m <= limits.max; m++) {
      SCOPED_TRACE(testing::Message()
                   << "mode " << m << ", channels " << d.min_channels << ".." << d.max_channels);
      for (int i = 0; i < genparm_count; i++) genparm_item(i) = good[i];
      genparm.default_output_mode = m;
      ASSERT_EQ(check_genparm(1, reason, sizeof reason), 1) << reason;
      const int32_t kept = genparm.default_output_mode;
      EXPECT_EQ(kept & ~2, m & ~2);  // only the channel bit may change
      if (d.max_channels == 1) {
        EXPECT_EQ(kept & 2, 0);
      }
      if (d.min_channels == 2 && (m | 2) <= limits.max) {
        EXPECT_EQ(kept & 2, 2);
      }
      EXPECT_EQ(check_genparm(1, reason, sizeof reason), 1) << reason;
      EXPECT_EQ(genparm.default_output_mode, kept);
    }
  }
  // The whole way through the file with a stereo-only device.
  for (int i = 0; i < genparm_count; i++) genparm_item(i) = good[i];
  genparm.default_output_mode = limits.max;
  ASSERT_EQ(write_genparm_file(), 1);
  memset(&genparm, 0, sizeof genparm);
  run_setup(0, {});
  EXPECT_EQ(genparm.default_output_mode, limits.max);
  ASSERT_EQ(write_genparm_file(), 1);
  memset(&genparm, 0, sizeof genparm);
  run_setup(0, {});
  EXPECT_EQ(genparm.default_output_mode, limits.max);
}

TEST_F(ModeParameters, NoNumberKeepsTheValueInMemory)
{
  const std::vector<int32_t> good = good_values();
  std::string text = genparm_text(good);
  size_t p = text.find("First FFT bandwidth (Hz) [");
  text.insert(p + strlen("First FFT bandwidth (Hz) ["), "x");
  write_file("par_cw", text);
  for (int i = 0; i < genparm_count; i++) genparm_item(i) = good[i];
  genparm.first_fft_bandwidth = 77;
  run_setup(0, {});
  EXPECT_EQ(genparm.first_fft_bandwidth, 77);
  // With nothing valid in memory the stamp then fails.
  text = genparm_text(good);
  p = text.find("Check [");
  text.insert(p + strlen("Check ["), "abc");
  write_file("par_cw", text);
  const std::vector<int32_t> defaults = defaults_for(1);
  memset(&genparm, 0, sizeof genparm);
  run_setup(0, {' ', 'X'});
  EXPECT_EQ(genparm_values(), defaults);
}

TEST_F(ModeParameters, DefaultsFollowTheInputRate)
{
  struct {
    int mode, rate, input_mode, reduction;
  } cases[] = {
      {0, 192000, 0, 6}, {0, 384000, 0, 7},      {0, 96000, 4, 6}, {0, 192000, 4, 7},
      {0, 48000, 0, 4},  {0, 250000, 0, 6},      {4, 48000, 0, 1}, {0, 0, 0, 6},
      {0, -48000, 0, 6}, {0, 2147483647, 0, 10}, {0, 1, 0, 1},     {1, 1536000, 0, 7},
  };
  for (const auto& c : cases) {
    ui.rx_ad_speed = c.rate;
    ui.rx_input_mode = c.input_mode;
    mode_index.store(c.mode);
    set_genparm_defaults();
    EXPECT_EQ(genparm.first_mixer_bandwidth_reduction, c.reduction) << c.rate;
    EXPECT_EQ(genparm.ad_speed, c.rate);
    EXPECT_EQ(genparm.first_fft_bandwidth, genparm_key_table[0].defaults[c.mode]);
  }
}

// A recording's parameter file: mode and repeat in a header line, then the
// values. The .wav layout follows the file's own channels.
TEST_F(ModeParameters, WavLayoutFollowsTheFile)
{
  struct {
    const char* what;
    int ad_channels;
    const char* header;
    int rf, input_mode, iq, direction;
  } cases[] = {
      {"mono", 1, "D10", 1, 0, 0, 1},
      {"mono with an I/Q header", 1, "D111", 1, 0, 0, -1},
      {"stereo, two real channels", 2, "D10", 2, 2, 0, 1},
      {"stereo I/Q", 2, "D110", 1, 4, 1, 1},
      {"stereo I/Q, inverted", 2, "d111", 1, 4, 1, -1},
  };
  for (const auto& c : cases) {
    ui = ui_saved;
    ui.rx_ad_channels = c.ad_channels;
    ui.rx_input_mode = 0;  // as the .wav reader leaves it for 16-bit PCM
    ui.rx_rf_channels = 2;
    wav_input = 1;
    wav_iq = 0;
    wav_invert = 0;
    file_input_state.store(2);
    snprintf(recording_par_name, sizeof recording_par_name, "rec_par");
    mode_index.store(0);
    // Values fit for the layout the file will get.
    const int keep_rf = ui.rx_rf_channels, keep_mode = ui.rx_input_mode;
    ui.rx_rf_channels = c.rf;
    ui.rx_input_mode = c.input_mode;
    std::vector<int32_t> v = defaults_for(3);
    v[29] = 48000;
    ui.rx_rf_channels = keep_rf;
    ui.rx_input_mode = keep_mode;
    write_file("rec_par", std::string(c.header) + " anything\n" + genparm_text(v));
    direction_seen = 0;
    run_setup(0, {});
    EXPECT_EQ(mode_index.load(), 3) << c.what;
    EXPECT_EQ(recording_repeat, 1) << c.what;
    EXPECT_EQ(ui.rx_rf_channels, c.rf) << c.what;
    EXPECT_EQ(ui.rx_input_mode, c.input_mode) << c.what;
    EXPECT_EQ(wav_iq, c.iq) << c.what;
    EXPECT_EQ(direction_seen, c.direction) << c.what;
    EXPECT_STREQ(genparm_file_name, "rec_par");
    EXPECT_EQ(genparm_values(), v) << c.what;
  }
}

TEST_F(ModeParameters, RecordingWithoutHeaderAsksAndWritesIt)
{
  write_file("par_cw", genparm_text(good_values()));
  wav_input = 1;
  ui.rx_ad_channels = 2;
  file_input_state.store(2);
  snprintf(recording_par_name, sizeof recording_par_name, "rec_par");
  write_file("rec_par", "Z1\n" + genparm_text(good_values()));  // not a mode letter
  // Mode B (a lower-case key first, then one past K are ignored), repeat,
  // I/Q, not inverted.
  run_setup(0, {'L', 'b', 'y', 'Y', 'N'});
  EXPECT_EQ(mode_index.load(), 1);
  EXPECT_EQ(recording_repeat, 1);
  EXPECT_EQ(wav_iq, 1);
  EXPECT_EQ(ui.rx_rf_channels, 1);
  const std::string file = read_file("rec_par");
  EXPECT_EQ(file.rfind("B110\n", 0), 0u) << file.substr(0, 20);
  EXPECT_STREQ(genparm_file_name, "rec_par");
  // Read again, the header now answers the questions.
  recording_repeat = 0;
  run_setup(0, {});
  EXPECT_EQ(recording_repeat, 1);
}

TEST_F(ModeParameters, EditingLeavesUiSavedAlone)
{
  write_file("par_cw", genparm_text(good_values()));
  run_setup(0, {});
  const user_interface saved = ui_saved;
  // A recording changed ui for this run only.
  ui.rx_ad_speed = 11025;
  ui.rx_rf_channels = 2;
  run_setup(1, {'X'});
  EXPECT_EQ(memcmp(&ui_saved, &saved, sizeof saved), 0);
  EXPECT_EQ(genparm.check, genparm_check_stamp);
  EXPECT_EQ(error_number.load(), 0);
}

// The playing recording reached its end: the edit path reopens it, and its
// header gives back the file's format, so the .wav layout is laid on again.
int reopen_calls;
int reopen_stereo_wav(int how)
{
  reopen_calls++;
  EXPECT_EQ(how, -1);
  ui.rx_ad_channels = 2;
  ui.rx_input_mode = 0;
  ui.rx_ad_speed = 96000;
  file_input_state.store(2);
  return 0;
}

TEST_F(ModeParameters, ForcedEditAfterEndOfRecordingKeepsWavLayout)
{
  open_input_recording_hook = reopen_stereo_wav;
  reopen_calls = 0;
  wav_input = 1;
  wav_iq = 1;
  wav_invert = 1;
  file_input_state.store(4);
  ui.rx_rf_channels = 2;  // the live settings the main menu restored
  ui.rx_input_mode = 2;
  ui.rx_ad_channels = 2;
  write_file("par_cw", genparm_text(good_values()));
  run_setup(1, {'X'});
  EXPECT_EQ(reopen_calls, 1);
  EXPECT_EQ(ui.rx_rf_channels, 1);
  EXPECT_EQ(ui.rx_input_mode, 4);
  EXPECT_EQ(direction_seen, -1);
  EXPECT_EQ(error_number.load(), 0);
}

TEST_F(ModeParameters, RecordingThatCannotBeReopenedIsFatal)
{
  file_input_state.store(4);
  run_setup(1, {});
  EXPECT_EQ(error_number.load(), 3641);
}

// Trial allocations that report a problem bring the fix-up screen, which
// clears what it handled so the edit screens go on.
int trial_calls;
void out_of_memory_once()
{
  if (trial_calls++ == 0) mode_end_code.store(2);
}

TEST_F(ModeParameters, FixUpScreens)
{
  write_file("par_cw", genparm_text(good_values()));
  run_setup(0, {});
  genparm.first_fft_storage_time = 40;
  genparm.second_fft_storage_time = 40;
  genparm.baseband_storage_time = 40;
  trial_allocation_hook = out_of_memory_once;
  trial_calls = 0;
  // Enter leaves screen 1; out of memory; a key; screen 1 again; X.
  run_setup(1, {10, ' ', 'X'});
  EXPECT_EQ(trial_calls, 1);
  EXPECT_EQ(genparm.first_fft_storage_time, 0);
  EXPECT_EQ(genparm.second_fft_storage_time, 0);
  EXPECT_EQ(genparm.baseband_storage_time, 2);
  EXPECT_EQ(mode_end_code.load(), 0);

  // A code left by a run (first FFT too small): one fix-up screen, then
  // the edit screens as usual.
  trial_allocation_hook = no_trial_allocation;
  mode_end_code.store(-3);
  run_setup(1, {' ', 'X'});
  EXPECT_EQ(mode_end_code.load(), 0);
  // Spur cancellation impossible: spurs off.
  genparm.max_no_of_spurs_to_cancel = 12;
  mode_end_code.store(-2);
  run_setup(1, {' ', 'X'});
  EXPECT_EQ(genparm.max_no_of_spurs_to_cancel, 0);
  EXPECT_EQ(mode_end_code.load(), 0);
}

TEST_F(ModeParameters, EditScreensWalkThroughAndSave)
{
  write_file("par_cw", genparm_text(good_values()));
  run_setup(0, {});
  // Normal mode, AFC on, second FFT off: screens 1, 3, 4, 5.
  genparm.enable_afc_spur_decode = 1;
  genparm.enable_morse_decoding = 1;      // shown with its warning in mode B
  genparm.output_sampling_speed = 96000;  // above the device: lowered on screen 5
  run_setup(1, {10, 10, 10, 10});
  EXPECT_EQ(genparm.output_sampling_speed, 48000);
  EXPECT_EQ(genparm.enable_morse_decoding, 1);
  // AFC off clears Morse decoding in memory after the file is written.
  genparm.enable_afc_spur_decode = 0;
  run_setup(1, {10, 10, 10});
  EXPECT_EQ(genparm.enable_morse_decoding, 0);
  const std::string file = read_file("par_cw");
  EXPECT_NE(file.find("Enable Morse decoding [1]"), std::string::npos);
  EXPECT_NE(file.find("Output sampling speed (Hz) [48000]"), std::string::npos);
}

// A line chosen with the left button is edited with the entry field and
// its limits; the value then stands on the screen and in the file.
TEST_F(ModeParameters, LineChosenWithTheMouseIsEdited)
{
  write_file("par_cw", genparm_text(good_values()));
  run_setup(0, {});
  std::atomic<int> done{0};
  std::thread t([&] {
    setup_mode_parameters(1);
    done.store(1);
  });
  // The screen polls every 10 ms; these pauses leave it many polls.
  auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); };
  // Line 0 stands on text row 3.
  const int y = 3 * text_grid.line_height + 2;
  new_mouse_x.store(20);
  new_mouse_y.store(y);
  auto start = std::chrono::steady_clock::now();
  while (mouse_y.load() != y && std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(mouse_y.load(), y);  // latched by the screen's poll
  left_button.store(1);
  pause();
  left_button.store(0);
  pause();
  // More than the maximum shows the maximum.
  for (int k : {int('7'), int('0'), int('0'), int('0'), 10}) key_ring_put(k);
  pause();
  key_ring_put('X');
  start = std::chrono::steady_clock::now();
  while (!done.load() && std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (!done.load()) kill_flag.store(1);
  t.join();
  EXPECT_EQ(genparm.first_fft_bandwidth, 6000);
  EXPECT_NE(read_file("par_cw").find("First FFT bandwidth (Hz) [6000]"), std::string::npos);
}

}  // namespace
