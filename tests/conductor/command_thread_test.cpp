// The command thread: the keys of every run_state, fed through the key
// ring to a Cmds thread launched through the thread table, and the ways
// the thread ends.
#include "conductor/command_thread.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "calibration/calibration_setup.h"
#include "conductor/main_menu.h"
#include "conductor/startup.h"
#include "frame/errors.h"
#include "frame/fonts/fonts.h"
#include "frame/graph_window.h"
#include "frame/mode_params.h"
#include "frame/mouse.h"
#include "frame/screen.h"
#include "frame/services.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "frame/userint.h"
#include "graphs/baseband_filter.h"
#include "graphs/graph_setup.h"
#include "graphs/screen_requests.h"
#include "graphs/time_display_view.h"
#include "interference/blanker_afc_setup.h"
#include "io/file_playback.h"
#include "io/raw_file.h"
#include "io/wav_file.h"
#include "morse/coherent_setup.h"
#include "rxchain/dsp_threads.h"
#include "rxchain/input_path.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"
#include "tests/frame/key_ring_util.h"
#include "tests/frame/semaphore_util.h"

namespace {

constexpr int W = 640, H = 480;

// Polls cond every millisecond for at most ms; true once it holds.
bool wait_until(const std::function<bool()>& cond, int ms = 5000)
{
  for (int i = 0; i < ms; i++) {
    if (cond()) return true;
    usleep(1000);
  }
  return cond();
}

uint8_t status_of(int n) { return thread_status[n].load(); }
uint8_t command_of(int n) { return thread_command[n].load(); }

// A calibration-style worker for C_fi and Tune that follows the protocol,
// including C_fi's command 5 (start over: back to 2). While
// worker_ignores_pause is set it never acknowledges a pause.
std::atomic<int> worker_ignores_pause{0};
// While set the worker reads no command at all (it is busy elsewhere).
std::atomic<int> worker_busy{0};
std::atomic<int> worker_restarts{0};
std::atomic<int> worker_pauses[thread_count];

void protocol_worker(int n)
{
  thread_status[n].store(THRSTAT_RUNNING);
  for (;;) {
    if (kill_flag.load()) break;
    if (worker_busy.load()) {
      usleep(1000);
      continue;
    }
    uint8_t c = thread_command[n].load();
    if (c == THRCMD_RUN) {
      thread_status[n].store(THRSTAT_RUNNING);
    } else if (c == THRCMD_PAUSE) {
      if (!worker_ignores_pause.load() && thread_status[n].load() != THRSTAT_PAUSED) {
        worker_pauses[n].fetch_add(1);
        thread_status[n].store(THRSTAT_PAUSED);
      }
    } else if (c == 5) {
      worker_restarts.fetch_add(1);
      thread_command[n].store(THRCMD_RUN);
    } else {
      break;
    }
    usleep(1000);
  }
  thread_status[n].store(THRSTAT_RETURNED);
  while (thread_command[n].load() != THRCMD_IDLE) usleep(1000);
}
void c_fi_worker() { protocol_worker(THREAD_C_FI); }
void wdsp_worker() { protocol_worker(THREAD_WDSP); }
void tune_worker() { protocol_worker(THREAD_TUNE); }

void idle_screen_thread() { idle_thread_protocol(THREAD_SCRE); }

int hook_calls = 0;

// One key case: its run_state, what it starts from, its keys and what
// they must have done.
struct key_case {
  const char* name;
  int run_state;
  std::function<void()> setup;
  std::vector<int> keys;
  std::function<void()> check;
};

class CommandThreadFixture : public ::testing::Test {
 protected:
  thread_entry saved[thread_count];
  graph_table_entry saved_graphs[graph_count];
  std::string dir, old_cwd;
  test_key_ring own_keys;
  test_semaphores own_semaphores;

  // Every cell the keys touch, back to its start value.
  void reset_cells()
  {
    run_state.store(0);
    mode_index.store(1);
    recording_par_name[0] = 0;
    numeric_entry_box.state.store(numeric_entry_closed);
    numeric_entry_box.on_done = nullptr;
    mouse_window_type.store(-1);
    genparm = genparm_record{};
    ui.rx_input_mode = 0;
    ui.rx_rf_channels = 1;
    init_baseband_graph();  // no file here: a cleared, registered record
    bg.check = bg_check_stamp;
    bb_filter_flat_bins.store(0);
    baseband_point_spacing.store(0.0f);
    smeter_history_reset.store(0);
    narrowband_restarts.store(0);
    filter_change_requests.store(0);
    fg.direction = 1;
    for (auto& r : screen_request) r.store(0);
    statistics_reset_count.store(0);
    show_margins.store(0);
    show_delays.store(0);
    fast_processing.store(0);
    playback_paused.store(0);
    synthetic_input.store(0);
    ad_resolution_mask.store(0);
    for (auto& c : development_counters) c.store(0);
    spur_clear_requests.store(0);
    manual_spur_requests.store(0);
    level_average_count.store(-1);
    coherent_scope_step.store(1);
    file_input_state.store(0);
    mode_end_code.store(0);
    time_display_time_scale.store(1);
    time_display_amplitude_scale.store(1.0f);
    time_display_frequency_scale.store(500.0f);
    time_display_trigger_mode.store(0);
    time_display_start.store(-1);
    time_display_ring_size.store(0);
    timf2_ready_pos.store(77);
    test_screen_pause.store(0);
    test_screen_flags.store(0);
    adtest_pause.store(0);
    adtest_line_mode.store(0);
    adtest_scale.store(1.0);
    adtest_channel.store(0);
    adtest_key_count.store(0);
    cal_yscale.store(1.0f);
    cal_xscale.store(1.0f);
    cal_time_view.store(0);
    iqcal_restart.store(0);
    iqcal_segments.store(16);
    cal_pulse_first.store(-1.0f);
    tune_nominal_gain.store(0);
    worker_ignores_pause.store(0);
    worker_busy.store(0);
    worker_restarts.store(0);
    hook_calls = 0;
  }

  void SetUp() override
  {
    for (int n = 0; n < thread_count; n++) saved[n] = thread_table[n];
    // The baseband graph set-up registers its record.
    for (int g = 0; g < graph_count; g++) saved_graphs[g] = graph_table[g];
    init_clock();
    ASSERT_TRUE(set_screen_size(W, H));
    select_font(1);
    own_semaphores.remember();
    for (int i = 0; i < semaphore_count; i++)
      if (!os_semaphore_is_open(&semaphore_table[i])) create_semaphore(i);
    own_keys.install();
    key_ring_read.store(key_ring_write.load());
    while (try_wait_semaphore(SEM_KEYBOARD)) {
    }
    kill_flag.store(0);
    error_number.store(0);
    for (int n = 0; n < thread_count; n++) {
      thread_command[n].store(0);
      thread_status[n].store(0);
    }
    char tmpl[] = "/tmp/tvk_cmds_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    old_cwd = cwd;
    ASSERT_EQ(chdir(dir.c_str()), 0);

    reset_cells();
    thread_table[THREAD_C_FI].body = c_fi_worker;
    thread_table[THREAD_TUNE].body = tune_worker;
  }

  void TearDown() override
  {
    // Release whatever is still running: kill_flag ends every body here.
    kill_flag.store(1);
    for (int n = 0; n < thread_count; n++) {
      if (command_of(n) == THRCMD_IDLE) continue;
      wait_until([n] { return status_of(n) == THRSTAT_RETURNED || status_of(n) == 0; }, 3000);
      thread_command[n].store(THRCMD_IDLE);
      join_worker_thread(n);
    }
    for (int n = 0; n < thread_count; n++) {
      os_thread_join(&thread_handle[n]);
      thread_table[n] = saved[n];
      thread_command[n].store(0);
      thread_status[n].store(0);
    }
    own_keys.restore();
    own_semaphores.restore();
    for (int g = 0; g < graph_count; g++) graph_table[g] = saved_graphs[g];
    kill_flag.store(0);
    close_raw_recording();
    stop_audio_recording(0);
    raw_recording_on.store(0);
    audio_recording_on.store(0);
    ASSERT_EQ(chdir(old_cwd.c_str()), 0);
    std::system(("rm -rf '" + dir + "'").c_str());
  }

  void start_thread(int n)
  {
    launch_worker_thread(n);
    // A thread that waits on its semaphore shows 7.
    ASSERT_TRUE(
        wait_until([n] { return status_of(n) == THRSTAT_RUNNING || status_of(n) == THRSTAT_SEM_WAIT; }));
  }
  void start_cmds() { start_thread(THREAD_CMDS); }

  void put_keys(const std::vector<int>& keys)
  {
    for (int k : keys) key_ring_put(k);
  }
  // Every key typed so far has been taken and handled (the ring is empty
  // and Cmds waits for the next one once the marker key was served).
  bool keys_taken() { return key_ring_read.load() == key_ring_write.load(); }

  // X after the keys; true when Cmds then ended by itself.
  bool end_with_x()
  {
    key_ring_put('X');
    bool ended = wait_until([] { return status_of(THREAD_CMDS) == THRSTAT_RETURNED; });
    if (ended) join_cmds();
    return ended;
  }
  void join_cmds()
  {
    join_worker_thread(THREAD_CMDS);
    thread_command[THREAD_CMDS].store(THRCMD_IDLE);
    thread_status[THREAD_CMDS].store(THRSTAT_IDLE);
  }
  // Runs Cmds over the keys and ends it with X.
  void run_keys(const std::vector<int>& keys)
  {
    start_cmds();
    put_keys(keys);
    ASSERT_TRUE(end_with_x());
  }
  // One key, then wait until cond shows it was served: the calibration
  // keys flush the keys typed ahead.
  void key_then(int key, const std::function<bool()>& cond)
  {
    key_ring_put(key);
    ASSERT_TRUE(wait_until(cond)) << "key " << key;
  }
  uint8_t pixel(int x, int y) { return screen_buffer[(screen_height - y) * screen_width + x]; }
  // Each case from cells at their start values.
  template <size_t n>
  void run_key_cases(const key_case (&cases)[n])
  {
    for (const key_case& c : cases) {
      SCOPED_TRACE(c.name);
      reset_cells();
      run_state.store(c.run_state);
      c.setup();
      run_keys(c.keys);
      c.check();
    }
  }
};

// ---- the ways Cmds ends ---------------------------------------------------

TEST_F(CommandThreadFixture, XEndsTheThreadInEveryRunState)
{
  for (int rs = 0; rs <= 8; rs++) {
    SCOPED_TRACE(rs);
    run_state.store(rs);
    start_cmds();
    EXPECT_TRUE(end_with_x());
  }
}

TEST_F(CommandThreadFixture, AStopWithoutKillFlagEndsTheKeyWait)
{
  start_cmds();
  // Cmds sits in its key wait; stop_thread's command alone must end it.
  usleep(20000);
  thread_command[THREAD_CMDS].store(THRCMD_STOP);
  post_semaphore(SEM_KEYBOARD);
  ASSERT_TRUE(wait_until([] { return status_of(THREAD_CMDS) == THRSTAT_RETURNED; }, 3000));
  // It returns without waiting for command 0: the join completes.
  join_cmds();
}

TEST_F(CommandThreadFixture, AStopIsSeenEvenWithoutAWake)
{
  start_cmds();
  usleep(20000);
  thread_command[THREAD_CMDS].store(THRCMD_STOP);
  ASSERT_TRUE(wait_until([] { return status_of(THREAD_CMDS) == THRSTAT_RETURNED; }, 3000));
  join_cmds();
}

TEST_F(CommandThreadFixture, KillFlagEndsTheThreadWhichThenWaitsForCommandZero)
{
  start_cmds();
  usleep(20000);
  kill_flag.store(1);
  ASSERT_TRUE(wait_until([] { return status_of(THREAD_CMDS) == THRSTAT_RETURNED; }, 3000));
  // The close-down releases it.
  thread_command[THREAD_CMDS].store(THRCMD_IDLE);
  os_thread_join(&thread_handle[THREAD_CMDS]);
}

// ---- entry boxes ----------------------------------------------------------

TEST_F(CommandThreadFixture, ATextBoxTakesEveryKeyXAndZIncluded)
{
  numeric_entry_box.limit = 10;
  numeric_entry_box.x = 10;
  numeric_entry_box.y = 10;
  open_numeric_entry();
  numeric_entry_box.state.store(numeric_entry_text);
  start_cmds();
  put_keys({'X', 'Z', key_enter});
  ASSERT_TRUE(
      wait_until([] { return numeric_entry_box.state.load() == numeric_entry_text + numeric_entry_done; }));
  EXPECT_EQ(status_of(THREAD_CMDS), THRSTAT_RUNNING);
  EXPECT_EQ(std::strncmp(numeric_entry_box.text, "XZ", 2), 0);
  EXPECT_EQ(statistics_reset_count.load(), 0);
  // A finished box does not hold X back.
  EXPECT_TRUE(end_with_x());
}

TEST_F(CommandThreadFixture, XEndsTheRunWhileANumberIsEntered)
{
  numeric_entry_box.limit = 10;
  open_numeric_entry();
  numeric_entry_box.state.store(numeric_entry_integer);
  // Z still counts; other keys go to the box instead of the key set.
  run_keys({'5', 'Z', 'A'});
  EXPECT_EQ(std::strncmp(numeric_entry_box.text, "5_", 2), 0);
  EXPECT_EQ(statistics_reset_count.load(), 1);
  EXPECT_EQ(show_margins.load(), 0);
}

// ---- receive modes and radar ----------------------------------------------

TEST_F(CommandThreadFixture, ReceiveKeysChangeTheirCells)
{
  const key_case cases[] = {
      {"plus stops at 30", 0, [] { bg.mouse_wheel_step = 0; }, std::vector<int>(31, '+'),
       [] {
         EXPECT_EQ(bg.mouse_wheel_step, 30);
         EXPECT_EQ(screen_request[redraw_wheel_step].load(), 31);
       }},
      {"minus stops at 0 without AFC",
       0,
       [] { bg.mouse_wheel_step = 2; },
       {'-', '-', '-'},
       [] { EXPECT_EQ(bg.mouse_wheel_step, 0); }},
      {"minus stops at -30 with AFC",
       0,
       [] {
         genparm.enable_afc_spur_decode = 1;
         bg.mouse_wheel_step = -29;
       },
       {'-', '-'},
       [] { EXPECT_EQ(bg.mouse_wheel_step, -30); }},
      {"M steps the arrow mode round",
       0,
       [] { bg.arrow_mode = 1; },
       {'M', 'M'},
       [] {
         EXPECT_EQ(bg.arrow_mode, 0);
         EXPECT_EQ(screen_request[redraw_baseband_info].load(), 2);
       }},
      {"Z A T advance the reset count",
       0,
       [] { show_delays.store(1); },
       {'Z', 'A', 'T'},
       [] {
         EXPECT_EQ(statistics_reset_count.load(), 3);
         // A switched the delay screen off and the margins on; T the
         // delays on again, which takes the margins screen away.
         EXPECT_EQ(show_margins.load(), 0);
         EXPECT_EQ(show_delays.load(), 1);
         EXPECT_GT(delay_screen_start.load(), 0.0);
       }},
      {"C and E without AFC",
       0,
       [] {},
       {'C', 'E'},
       [] {
         EXPECT_EQ(spur_clear_requests.load(), 0);
         EXPECT_EQ(manual_spur_requests.load(), 0);
       }},
      {"C and E with automatic spurs",
       0,
       [] { genparm.enable_afc_spur_decode = 2; },
       {'C', 'E'},
       [] {
         EXPECT_EQ(spur_clear_requests.load(), 1);
         EXPECT_EQ(manual_spur_requests.load(), 0);
       }},
      {"C and E with manual spurs",
       0,
       [] { genparm.enable_afc_spur_decode = 1; },
       {'C', 'E'},
       [] {
         EXPECT_EQ(spur_clear_requests.load(), 1);
         EXPECT_EQ(manual_spur_requests.load(), 1);
       }},
      {"F5 and F6 step the development counters",
       0,
       [] {},
       {key_f5, key_f6, key_f6},
       [] {
         EXPECT_EQ(development_counters[0].load(), 0);
         EXPECT_EQ(development_counters[1].load(), 1);
         EXPECT_EQ(development_counters[2].load(), 2);
       }},
      {"F11 toggles the synthetic input", 0, [] {}, {key_f11}, [] { EXPECT_EQ(synthetic_input.load(), 1); }},
      {"F2 turns the density map on and clears its sum",
       0,
       [] { level_average_sum.store(5.0f); },
       {key_f2},
       [] {
         EXPECT_EQ(level_average_count.load(), 0);
         EXPECT_EQ(level_average_sum.load(), 0.0f);
       }},
      {"F2 turns the density map off",
       0,
       [] { level_average_count.store(0); },
       {key_f2},
       [] { EXPECT_EQ(level_average_count.load(), -1); }},
      {"lower case keys are upper-cased",
       0,
       [] { bg.arrow_mode = 0; },
       {'m'},
       [] { EXPECT_EQ(bg.arrow_mode, 1); }},
      {"run states above 7 ignore every key",
       8,
       [] {},
       {'Z', 'A', key_f3},
       [] {
         EXPECT_EQ(statistics_reset_count.load(), 1);  // Z is served in every state
         EXPECT_EQ(show_margins.load(), 0);
         EXPECT_EQ(fast_processing.load(), 0);
       }},
  };
  run_key_cases(cases);
}

TEST_F(CommandThreadFixture, BasebandKeysSaveTheUsersFile)
{
  bg.mouse_wheel_step = 3;
  run_keys({'+'});
  // Read back what was written for this mode.
  bg.mouse_wheel_step = 0;
  ASSERT_EQ(load_graph_parameters(graph_bg), 1);
  EXPECT_EQ(bg.mouse_wheel_step, 4);
}

TEST_F(CommandThreadFixture, BasebandKeysLeaveOtherModesFilesAlone)
{
  // Radar has no baseband graph: its record is not this mode's.
  mode_index.store(10);
  bg.mouse_wheel_step = 3;
  run_keys({'+', 'M'});
  EXPECT_EQ(bg.mouse_wheel_step, 3);
  EXPECT_NE(access("par_radar_bg", F_OK), 0);
}

TEST_F(CommandThreadFixture, F9StepsTheResolutionMaskAndClearsRowZero)
{
  // 16-bit input: 1, 3, ..., 1023, then 0.
  fill_box(0, 1, W, 8, 5);
  start_cmds();
  put_keys(std::vector<int>(10, key_f9));
  ASSERT_TRUE(wait_until([this] { return keys_taken() && ad_resolution_mask.load() == 1023; }));
  key_ring_put(key_f9);
  ASSERT_TRUE(wait_until([] { return ad_resolution_mask.load() == 0; }));
  ASSERT_TRUE(end_with_x());
  EXPECT_EQ(pixel(100, 2), 0);

  // 32-bit input goes on past 1023.
  ui.rx_input_mode = 1;
  ad_resolution_mask.store(0);
  run_keys(std::vector<int>(11, key_f9));
  EXPECT_EQ(ad_resolution_mask.load(), 2047);
}

TEST_F(CommandThreadFixture, F3AndShiftF3ToggleTheirSwitchesAndSquares)
{
  run_keys({key_f3, key_shift_f3});
  EXPECT_EQ(fast_processing.load(), 1);
  EXPECT_EQ(playback_paused.load(), 1);
  EXPECT_EQ(pixel(0, 0), 12);
  EXPECT_EQ(pixel(5, 5), 12);
  EXPECT_EQ(pixel(8, 0), 14);
  EXPECT_EQ(pixel(13, 5), 14);
  EXPECT_EQ(pixel(6, 0), 0);
  run_keys({key_f3, key_shift_f3});
  EXPECT_EQ(fast_processing.load(), 0);
  EXPECT_EQ(playback_paused.load(), 0);
  EXPECT_EQ(pixel(0, 0), 0);
  EXPECT_EQ(pixel(8, 0), 0);
}

TEST_F(CommandThreadFixture, RecordingKeysActOnlyWhenAllowed)
{
  // The keys typed after a key that opens a dialogue; a name typed where
  // no dialogue asks for one would reach Cmds as keys.
  auto typed = [](const std::string& text) {
    std::vector<int> k;
    for (char c : text) k.push_back(c);
    return k;
  };
  auto exists = [](const std::string& path) { return access(path.c_str(), F_OK) == 0; };
  snd[RXAD].block_frames = 1024;
  ui.rx_ad_speed = 48000;
  playback_pause_reached.store(1);
  playback_stop_block.store(5);
  // Live input, frequency direction unknown: neither F nor S acts (a
  // dialogue opened would take the X that ends the run).
  fg.direction = 0;
  run_keys({'F', 'S'});
  EXPECT_EQ(raw_recording_on.load(), 0);
  EXPECT_EQ(playback_stop_block.load(), 5);

  // A recording plays and its thread runs: F asks for the times (both
  // left empty: from the start to the end), S starts and stops a raw
  // recording.
  fg.direction = -1;
  file_input_state.store(2);
  thread_status[THREAD_RXFI].store(THRSTAT_RUNNING);
  std::vector<int> keys = {'F', '\r', '\r', 'S'};
  for (int k : typed(dir + "/live\r")) keys.push_back(k);
  run_keys(keys);
  EXPECT_EQ(playback_stop_block.load(), -1);
  EXPECT_EQ(raw_recording_on.load(), 1);
  EXPECT_TRUE(exists(dir + "/live.raw"));
  run_keys({'S'});
  EXPECT_EQ(raw_recording_on.load(), 0);
  thread_status[THREAD_RXFI].store(0);
  file_input_state.store(0);

  // W starts and stops the audio recording.
  keys = {'W'};
  for (int k : typed(dir + "/out\r")) keys.push_back(k);
  run_keys(keys);
  EXPECT_EQ(audio_recording_on.load(), 1);
  EXPECT_TRUE(exists(dir + "/out.wav"));
  run_keys({'W'});
  EXPECT_EQ(audio_recording_on.load(), 0);

  // A file that can't be created: the toggle leaves -1, which W clears.
  start_cmds();
  put_keys({'W'});
  put_keys(typed(dir + "/missing/out\r"));
  // Any key after the message; J, which Cmds itself ignores, until
  // one has surely reached the message's wait.
  for (int i = 0; i < 20; i++) {
    wait_until([this] { return keys_taken(); });
    usleep(20000);
    key_ring_put('J');
  }
  ASSERT_TRUE(end_with_x());
  EXPECT_EQ(audio_recording_on.load(), 0);
  EXPECT_FALSE(exists(dir + "/missing/out.wav"));
  snd[RXAD].block_frames = 0;
  ui.rx_ad_speed = 0;
  playback_pause_reached.store(0);
  playback_stop_block.store(-1);
}

TEST_F(CommandThreadFixture, UpDownOnlyRequestAFilterChange)
{
  // The filter itself is Ndsp's: the keys change the wanted flat width,
  // save it and ask Ndsp for a new filter, never rebuilding anything
  // themselves nor restarting the chain.
  bb_filter_flat_bins.store(4);
  baseband_point_spacing.store(10.0f);
  run_keys({key_up});
  EXPECT_FLOAT_EQ(bg.filter_flat, 55.0f);
  EXPECT_EQ(filter_change_requests.load(), 1);
  EXPECT_EQ(narrowband_restarts.load(), 0);
  EXPECT_EQ(smeter_history_reset.load(), 1);
  bg.filter_flat = 0.0f;
  ASSERT_EQ(load_graph_parameters(graph_bg), 1);
  EXPECT_FLOAT_EQ(bg.filter_flat, 55.0f);

  smeter_history_reset.store(0);
  run_keys({key_down});
  EXPECT_FLOAT_EQ(bg.filter_flat, 25.0f);
  EXPECT_EQ(filter_change_requests.load(), 2);
  EXPECT_EQ(narrowband_restarts.load(), 0);
  EXPECT_EQ(smeter_history_reset.load(), 1);
}

TEST_F(CommandThreadFixture, UpDownDoNothingWithoutAFilterOrBelowTwoPoints)
{
  bg.filter_flat = 7.0f;
  // No filter made yet.
  run_keys({key_up, key_down});
  // One flat point: Down can't narrow it.
  bb_filter_flat_bins.store(1);
  baseband_point_spacing.store(10.0f);
  run_keys({key_down});
  EXPECT_FLOAT_EQ(bg.filter_flat, 7.0f);
  EXPECT_EQ(filter_change_requests.load(), 0);
  EXPECT_EQ(smeter_history_reset.load(), 0);
}

TEST_F(CommandThreadFixture, MorseArrowKeysStepTheScopeReviewWithScrePaused)
{
  genparm.enable_morse_decoding = 1;
  bb_filter_flat_bins.store(4);
  baseband_point_spacing.store(10.0f);
  thread_table[THREAD_SCRE].body = idle_screen_thread;
  start_thread(THREAD_SCRE);
  // Up multiplies by 1.3 in whole points and grows by one where that
  // changes nothing; Down divides by 1.3 and never goes below one.
  struct {
    int from, key, to;
  } steps[] = {{1, key_up, 2}, {2, key_up, 3}, {3, key_up, 4}, {4, key_up, 5},
               {10, key_up, 13}, {13, key_down, 10}, {2, key_down, 1}, {1, key_down, 1}};
  for (auto c : steps) {
    SCOPED_TRACE(testing::Message() << c.from << " " << c.key);
    coherent_scope_step.store(c.from);
    run_keys({c.key});
    EXPECT_EQ(coherent_scope_step.load(), c.to);
  }
  coherent_scope_step.store(1);
  run_keys({key_right, key_left});
  EXPECT_EQ(coherent_scope_step.load(), 1);
  // The filter is left alone, and Scre runs again afterwards.
  EXPECT_EQ(filter_change_requests.load(), 0);
  EXPECT_EQ(command_of(THREAD_SCRE), THRCMD_RUN);
}

// ---- TX TEST and its time display -----------------------------------------

TEST_F(CommandThreadFixture, TxTestServesOnlyF4WhichEndsTheThread)
{
  run_state.store(1);
  start_cmds();
  // Z is served in every state: once it counts, the keys before it are done.
  put_keys({'A', 'T', key_f3, 'P', 'Z'});
  ASSERT_TRUE(wait_until([] { return statistics_reset_count.load() == 1; }));
  EXPECT_EQ(status_of(THREAD_CMDS), THRSTAT_RUNNING);
  EXPECT_EQ(show_margins.load(), 0);
  EXPECT_EQ(show_delays.load(), 0);
  EXPECT_EQ(fast_processing.load(), 0);
  EXPECT_EQ(test_screen_pause.load(), 0);
  key_ring_put(key_f4);
  ASSERT_TRUE(wait_until([] { return status_of(THREAD_CMDS) == THRSTAT_RETURNED; }));
  EXPECT_EQ(mode_end_code.load(), -6);
  join_cmds();
}

TEST_F(CommandThreadFixture, TimeDisplayKeysChangeTheirCells)
{
  const key_case cases[] = {
      {"D at 5 gives 3",
       2,
       [] { time_display_time_scale.store(5); },
       {'D'},
       [] { EXPECT_EQ(time_display_time_scale.load(), 3); }},
      {"D at 4 gives 3",
       2,
       [] { time_display_time_scale.store(4); },
       {'D'},
       [] { EXPECT_EQ(time_display_time_scale.load(), 3); }},
      {"D at 1 stays 1", 2, [] {}, {'D'}, [] { EXPECT_EQ(time_display_time_scale.load(), 1); }},
      {"I at 5 gives 10",
       2,
       [] {
         time_display_time_scale.store(5);
         time_display_ring_size.store(1 << 16);
       },
       {'I'},
       [] { EXPECT_EQ(time_display_time_scale.load(), 10); }},
      {"I stops at a sixteenth of the ring",
       2,
       [] {
         time_display_time_scale.store(40);
         time_display_ring_size.store(1024);
       },
       {'I', 'I'},
       [] { EXPECT_EQ(time_display_time_scale.load(), 64); }},
      {"P and R hold and restart", 2, [] {}, {'P'}, [] { EXPECT_EQ(test_screen_pause.load(), 1); }},
      {"M steps round the four trigger modes",
       2,
       [] { time_display_trigger_mode.store(3); },
       {'M'},
       [] { EXPECT_EQ(time_display_trigger_mode.load(), 0); }},
      {"L and W toggle their bits",
       2,
       [] {},
       {'L', 'W', 'W'},
       [] { EXPECT_EQ(test_screen_flags.load(), 1); }},
      {"plus and minus scale the amplitude",
       2,
       [] {},
       {'+', '+', '-'},
       [] { EXPECT_FLOAT_EQ(time_display_amplitude_scale.load(), 4.0f * 5.0f / 9.0f); }},
      {"Up and Down scale the frequency",
       2,
       [] {},
       {key_up, key_down, key_down},
       [] { EXPECT_FLOAT_EQ(time_display_frequency_scale.load(), 1000.0f * 25.0f / 81.0f); }},
      {"Left and Right wait for the first trigger",
       2,
       [] { time_display_ring_size.store(1024); },
       {key_left, key_right},
       [] { EXPECT_EQ(time_display_start.load(), -1); }},
      {"Left moves forward a fifth of a screen",
       2,
       [] {
         time_display_ring_size.store(1024);
         time_display_start.store(10);
       },
       {key_left},
       [] { EXPECT_EQ(time_display_start.load(), 10 + W / 5); }},
      {"Right moves back a quarter screen, inside the ring",
       2,
       [] {
         time_display_ring_size.store(1024);
         time_display_start.store(10);
         time_display_time_scale.store(2);
       },
       {key_right},
       [] { EXPECT_EQ(time_display_start.load(), 1024 + 10 - 2 * W / 4); }},
      {"the time display never moves the second FFT's position",
       2,
       [] {
         time_display_ring_size.store(1024);
         time_display_start.store(0);
       },
       {key_left, key_right},
       [] { EXPECT_EQ(timf2_ready_pos.load(), 77); }},
  };
  run_key_cases(cases);
}

// ---- A/D test and calibration ---------------------------------------------

TEST_F(CommandThreadFixture, AdTestKeysCountEveryKey)
{
  const key_case cases[] = {
      {"plus doubles",
       3,
       [] {},
       {'+', 'Q'},
       [] {
         EXPECT_EQ(adtest_scale.load(), 2.0);
         EXPECT_EQ(adtest_key_count.load(), 2);
       }},
      {"plus stops at 3e38",
       3,
       [] { adtest_scale.store(3e38); },
       {'+'},
       [] { EXPECT_EQ(adtest_scale.load(), 3e38); }},
      // 130 presses from 1: 2^127 is below 3e38, so one more + gives
      // 2^128, still finite, and there it stops.
      {"130 pluses end at 2^128",
       3,
       [] { adtest_scale.store(std::ldexp(1.0, 100)); },
       std::vector<int>(30, '+'),
       [] { EXPECT_EQ(adtest_scale.load(), std::ldexp(1.0, 128)); }},
      {"minus stops at its limit",
       3,
       [] { adtest_scale.store(3.3333333333333334e-39); },
       {'-'},
       [] { EXPECT_EQ(adtest_scale.load(), 3.3333333333333334e-39); }},
      {"C needs two RF channels", 3, [] {}, {'C'}, [] { EXPECT_EQ(adtest_channel.load(), 0); }},
      {"C toggles the channel",
       3,
       [] { ui.rx_rf_channels = 2; },
       {'C'},
       [] { EXPECT_EQ(adtest_channel.load(), 1); }},
      {"P W R",
       3,
       [] {},
       {'P', 'W'},
       [] {
         EXPECT_EQ(adtest_pause.load(), 1);
         EXPECT_EQ(adtest_line_mode.load(), 1);
         // The receive screens' cells are not the A/D test's.
         EXPECT_EQ(test_screen_pause.load(), 0);
         EXPECT_EQ(test_screen_flags.load(), 0);
       }},
      {"R resumes", 3, [] { adtest_pause.store(1); }, {'R'}, [] { EXPECT_EQ(adtest_pause.load(), 0); }},
  };
  run_key_cases(cases);
}

TEST_F(CommandThreadFixture, IqCalibrationKeysPauseAndResumeTheirThread)
{
  run_state.store(4);
  start_thread(THREAD_C_IQ);
  start_cmds();
  auto resumed = [] { return command_of(THREAD_C_IQ) == THRCMD_RUN; };
  key_then('+', [&] { return iqcal_segments.load() == 32 && resumed(); });
  EXPECT_EQ(iqcal_restart.load(), 1);
  key_then('-', [&] { return iqcal_segments.load() == 16 && resumed(); });
  key_then('K', [&] { return iqcal_restart.load() == 0 && resumed(); });
  // Keys typed ahead are flushed after each key: only the first counts.
  put_keys({'+', '+', '+'});
  ASSERT_TRUE(wait_until([&] { return keys_taken() && resumed() && iqcal_segments.load() >= 32; }));
  usleep(20000);
  EXPECT_EQ(iqcal_segments.load(), 32);
  ASSERT_TRUE(end_with_x());
  EXPECT_EQ(command_of(THREAD_C_IQ), THRCMD_RUN);
}

TEST_F(CommandThreadFixture, IqCalibrationSegmentsNeverOverflow)
{
  run_state.store(4);
  iqcal_segments.store(1 << 30);
  start_thread(THREAD_C_IQ);
  start_cmds();
  key_then('+', [] { return iqcal_restart.load() == 1 && command_of(THREAD_C_IQ) == THRCMD_RUN; });
  ASSERT_TRUE(end_with_x());
  EXPECT_EQ(iqcal_segments.load(), 1 << 30);
}

TEST_F(CommandThreadFixture, PulseInputEnterEndsTheStepWithItsThreadPaused)
{
  run_state.store(5);
  start_thread(THREAD_C_IN);
  start_cmds();
  auto resumed = [] { return command_of(THREAD_C_IN) == THRCMD_RUN; };
  key_then('+', [&] { return cal_yscale.load() == 2.0f && resumed(); });
  key_then('C', [&] { return cal_xscale.load() == 0.5f && resumed(); });
  key_then(key_enter, [] { return status_of(THREAD_CMDS) == THRSTAT_RETURNED; });
  join_cmds();
  EXPECT_EQ(run_state.load(), 6);
  EXPECT_EQ(command_of(THREAD_C_IN), THRCMD_PAUSE);
  EXPECT_EQ(status_of(THREAD_C_IN), THRSTAT_PAUSED);
}

TEST_F(CommandThreadFixture, FilterCalibrationKeysSetTheNextCommandOfCfi)
{
  run_state.store(6);
  start_thread(THREAD_C_FI);
  run_keys({'+', 'E', 'T'});
  EXPECT_EQ(cal_yscale.load(), 2.0f);
  EXPECT_EQ(cal_xscale.load(), 2.0f);
  EXPECT_EQ(cal_time_view.load(), 1);
  EXPECT_EQ(worker_restarts.load(), 0);
  EXPECT_EQ(command_of(THREAD_C_FI), THRCMD_RUN);

  // A starts the measurement over; the tables it resets are not read by
  // Wdsp meanwhile.
  thread_table[THREAD_WDSP].body = wdsp_worker;
  start_thread(THREAD_WDSP);
  worker_pauses[THREAD_WDSP].store(0);
  run_keys({'A'});
  EXPECT_EQ(worker_pauses[THREAD_WDSP].load(), 1);
  EXPECT_EQ(command_of(THREAD_WDSP), THRCMD_RUN);
  EXPECT_EQ(worker_restarts.load(), 1);
  EXPECT_EQ(command_of(THREAD_C_FI), THRCMD_RUN);
  EXPECT_EQ(status_of(THREAD_C_FI), THRSTAT_RUNNING);
}

// C_fi that paused itself (its low-S/N message) gets the key at once and
// runs on; no second pause is asked of it.
TEST_F(CommandThreadFixture, FilterCalibrationKeyAfterASelfPauseIsHandledAtOnce)
{
  run_state.store(6);
  start_thread(THREAD_C_FI);
  worker_pauses[THREAD_C_FI].store(0);
  uint8_t run = THRCMD_RUN;
  ASSERT_TRUE(thread_command[THREAD_C_FI].compare_exchange_strong(run, THRCMD_PAUSE));
  ASSERT_TRUE(wait_until([] { return status_of(THREAD_C_FI) == THRSTAT_PAUSED; }));
  run_keys({'+'});
  EXPECT_EQ(cal_yscale.load(), 2.0f);
  EXPECT_EQ(command_of(THREAD_C_FI), THRCMD_RUN);
  EXPECT_EQ(worker_pauses[THREAD_C_FI].load(), 1);
  EXPECT_EQ(error_number.load(), 0);
}

// C_fi has asked for its own pause but is still busy with its pulse: A
// waits until it is paused, and its restart is served before the next
// key, which is then handled too.
TEST_F(CommandThreadFixture, FilterCalibrationKeysAfterASelfPauseWaitUntilCfiIsPaused)
{
  run_state.store(6);
  start_thread(THREAD_C_FI);
  ASSERT_TRUE(wait_until([] { return status_of(THREAD_C_FI) == THRSTAT_RUNNING; }));
  worker_pauses[THREAD_C_FI].store(0);
  worker_busy.store(1);
  uint8_t run = THRCMD_RUN;
  ASSERT_TRUE(thread_command[THREAD_C_FI].compare_exchange_strong(run, THRCMD_PAUSE));
  start_cmds();
  put_keys({'A', '+'});
  // Cmds must not go on meanwhile; should it, its command shows it.
  wait_until([] { return command_of(THREAD_C_FI) != THRCMD_PAUSE; }, 300);
  worker_busy.store(0);
  ASSERT_TRUE(end_with_x());
  EXPECT_EQ(worker_restarts.load(), 1);
  EXPECT_EQ(cal_yscale.load(), 2.0f) << "the key after A was lost";
  EXPECT_EQ(worker_pauses[THREAD_C_FI].load(), 2) << "a key was served while C_fi was still running";
  EXPECT_EQ(command_of(THREAD_C_FI), THRCMD_RUN);
}

TEST_F(CommandThreadFixture, FilterCalibrationUWithoutAPulseLeavesCfiRunning)
{
  run_state.store(6);
  start_thread(THREAD_C_FI);
  cal_pulse_first.store(-1.0f);
  run_keys({'U'});
  EXPECT_EQ(command_of(THREAD_C_FI), THRCMD_RUN);
  EXPECT_EQ(status_of(THREAD_C_FI), THRSTAT_RUNNING);
  EXPECT_EQ(worker_restarts.load(), 0);
}

TEST_F(CommandThreadFixture, FilterCalibrationFailedComputationStopsCfiAndEnds)
{
  run_state.store(6);
  start_thread(THREAD_C_FI);
  cal_pulse_first.store(1.0f);
  start_cmds();
  // No correction can be computed from nothing.
  key_ring_put('U');
  ASSERT_TRUE(wait_until([] { return status_of(THREAD_CMDS) == THRSTAT_RETURNED; }));
  join_cmds();
  EXPECT_EQ(command_of(THREAD_C_FI), THRCMD_IDLE);
  EXPECT_EQ(status_of(THREAD_C_FI), THRSTAT_IDLE);
}

TEST_F(CommandThreadFixture, FilterCalibrationKeysWithoutCfiWriteNoCommand)
{
  run_state.store(6);
  run_keys({'+', 'A'});
  EXPECT_EQ(command_of(THREAD_C_FI), THRCMD_IDLE);
}

// ---- hardware tune --------------------------------------------------------

TEST_F(CommandThreadFixture, TuneKeysChangeTheGainWhileTuneIsPaused)
{
  run_state.store(7);
  start_thread(THREAD_TUNE);
  run_keys({'+', '+', '-', 'Q'});
  EXPECT_EQ(tune_nominal_gain.load(), -100);
  EXPECT_EQ(command_of(THREAD_TUNE), THRCMD_RUN);
  EXPECT_EQ(status_of(THREAD_TUNE), THRSTAT_RUNNING);
}

TEST_F(CommandThreadFixture, TuneKeysAreIgnoredWhileTuneIsNotRunning)
{
  run_state.store(7);
  run_keys({'+'});
  EXPECT_EQ(tune_nominal_gain.load(), 0);
  EXPECT_EQ(command_of(THREAD_TUNE), THRCMD_IDLE);
}

// Tune never acknowledges the pause: the wait must still end.
class CommandThreadTuneWait : public CommandThreadFixture {
 protected:
  void SetUp() override
  {
    CommandThreadFixture::SetUp();
    run_state.store(7);
    worker_ignores_pause.store(1);
    start_thread(THREAD_TUNE);
    start_cmds();
    key_ring_put('+');
    ASSERT_TRUE(wait_until([] { return command_of(THREAD_TUNE) == THRCMD_PAUSE; }));
    usleep(20000);
    ASSERT_EQ(status_of(THREAD_CMDS), THRSTAT_RUNNING);
  }
};

TEST_F(CommandThreadTuneWait, EndsOnKillFlag)
{
  kill_flag.store(1);
  ASSERT_TRUE(wait_until([] { return status_of(THREAD_CMDS) == THRSTAT_RETURNED; }, 3000));
  EXPECT_EQ(tune_nominal_gain.load(), 0);
}

TEST_F(CommandThreadTuneWait, EndsWhenCmdsIsStopped)
{
  thread_command[THREAD_CMDS].store(THRCMD_STOP);
  ASSERT_TRUE(wait_until([] { return status_of(THREAD_CMDS) == THRSTAT_RETURNED; }, 3000));
  join_cmds();
  EXPECT_EQ(tune_nominal_gain.load(), 0);
}

TEST_F(CommandThreadTuneWait, EndsWhenTuneReturns)
{
  // Tune ends by itself: Cmds takes its pause back and serves keys again.
  thread_command[THREAD_TUNE].store(THRCMD_STOP);
  ASSERT_TRUE(wait_until([] { return status_of(THREAD_TUNE) == THRSTAT_RETURNED; }));
  ASSERT_TRUE(wait_until([this] { return keys_taken(); }));
  EXPECT_EQ(tune_nominal_gain.load(), 0);
  EXPECT_TRUE(end_with_x());
}

}  // namespace
