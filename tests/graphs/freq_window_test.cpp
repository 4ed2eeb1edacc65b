// The frequency window: its file, the hardware frequency read-out, the
// typed and stepped frequency and gain, the mouse areas through the mouse
// poll, the spectrum direction with the filter corrections, the retune to
// the TX frequency and the selected signal's read-out.
#include "graphs/baseband_graph.h"
#include "graphs/freq_window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "calibration/correction_loading.h"
#include "frame/errors.h"
#include "frame/fonts/fonts.h"
#include "frame/graph_window.h"
#include "frame/mode_params.h"
#include "frame/mouse.h"
#include "frame/run_cells.h"
#include "frame/screen.h"
#include "frame/threads.h"
#include "frame/userint.h"
#include "graphs/graph_setup.h"
#include "graphs/screen_requests.h"
#include "graphs/wide_graph.h"
#include "io/converter_units.h"
#include "io/sdr14.h"
#include "rxchain/dsp_threads.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"
#include "tests/eventually.h"
#include "tests/scratch_dir.h"
#include "tx/tx_setup.h"

namespace {

// Drives the frequency window through its global state and checks the resulting frequency, gain,
// pixels, parameter file and filter corrections. The fixture sets a known receiver with a 96 kHz
// spectrum and no running threads, so a request is normally carried out at once on the test's own
// thread. Tests of deferred work set a thread command to running, make the request, and then call
// the serving routine as Wdsp would. Mouse tests either call the press and drag routines directly
// or go through the mouse poll, where one poll opens an entry box and a later one completes it.
constexpr int device_sound = 0, device_sdr14 = 10000, device_perseus = 10002;

// The vectors own the memory that the global correction and spectrum pointers refer to once
// install_corrections has run. The saved pointers hold the earlier addresses without copying the
// data, and TearDown puts them back before the vectors are destroyed.
struct FreqWindow : ::testing::Test {
  scratch_dir dir;
  user_interface saved_ui;
  freq_window_record saved_fg;
  tx_window_record saved_tg;
  graph_table_entry saved_entry;
  window_mouse_routines saved_routines[screen_type_count];
  int saved_mode = 0, saved_wide_shown = 0;
  float saved_speed = 0;
  int saved_size = 0, saved_sumsq_size = 0, saved_power_on = 0, saved_rf_floats = 0;
  float *saved_corr = nullptr, *saved_desired = nullptr, *saved_sum = nullptr, *saved_sumsq = nullptr;
  std::vector<float> corr, desired, sum, sumsq;

  void SetUp() override
  {
    dir.enter("tarvik_fg");
    ASSERT_TRUE(set_screen_size(640, 480));
    select_font(1);
    saved_ui = ui;
    saved_fg = fg;
    saved_tg = tg;
    saved_entry = graph_table[graph_fg];
    for (int t = 0; t < screen_type_count; t++) saved_routines[t] = window_mouse_table[t];
    saved_mode = mode_index.load();
    saved_wide_shown = wide_graph_shown;
    wide_graph_shown = 0;
    saved_speed = timf1_sampling_speed;
    saved_size = fft1_size;
    saved_rf_floats = rf_floats;
    rf_floats = 2;
    saved_sumsq_size = fft1_sumsq_size;
    saved_power_on = fft1_power_on;
    saved_corr = fft1_filtercorr;
    saved_desired = fft1_desired;
    saved_sum = wide_spectrum_sum;
    saved_sumsq = fft1_sumsq;
    // The mode is set after its old value was saved. The tests read and write the parameter file
    // par_cw_fg under this mode.
    mode_index.store(1);
    // With every command at 0 a spectrum flip or retune is done by the calling thread. A test that
    // wants it left as a request stores THRCMD_RUN for Wdsp first.
    for (int n = 0; n < thread_count; n++) {
      thread_command[n].store(0);
      thread_status[n].store(0);
    }
    clear_screen_objects();
    register_window_mouse_routines();
    error_number.store(0);
    kill_flag.store(0);
    ui.rx_ad_device_no = device_sound;
    ui.network_flag = 0;
    ui.newcomer_mode = 0;
    ui.rx_rf_channels = 1;
    parport_usable.store(0);
    units_busy.store(0);
    file_input_state.store(0);
    frequency_from_input.store(0);
    run_tx_enabled.store(0);
    rx_unit_freq_correction.store(0);
    // Half of 96000 Hz is 0.048 MHz, the distance from the hardware frequency down to the spectrum
    // base that many tests below subtract.
    timf1_sampling_speed = 96000;
    fft1_size = 0;
    fft1_sumsq_size = 0;
    fft1_power_on = 0;
    // No corrections or spectrum sums exist until a test calls install_corrections, and the sizes
    // above are 0 to match the null pointers.
    fft1_filtercorr = fft1_desired = wide_spectrum_sum = fft1_sumsq = nullptr;
    passband_direction.store(1);
    filtercorr_direction = 1;
    spectrum_flip_request.store(0);
    rx_retune_request.store(0);
    // A negative frequency marks a channel as unused.
    for (auto& c : mix1_channel_freq) c.store(-1.0f);
    signal_freq_min.store(0.0f);
    signal_freq_max.store(96000.0f);
    clear_screen_requests();
    reset_mouse();
    numeric_entry_box.state.store(numeric_entry_closed);
    fg_shown.store(0);
  }
  // Saved globals get their old values back, while cells that SetUp did not save, such as
  // passband_direction and the request flags, are set to fixed idle values. The scratch directory
  // is left last.
  void TearDown() override
  {
    numeric_entry_box.state.store(numeric_entry_closed);
    numeric_entry_box.on_done = nullptr;
    reset_mouse();
    clear_screen_objects();
    for (int t = 0; t < screen_type_count; t++) window_mouse_table[t] = saved_routines[t];
    graph_table[graph_fg] = saved_entry;
    for (int n = 0; n < thread_count; n++) thread_command[n].store(0);
    ui = saved_ui;
    fg = saved_fg;
    tg = saved_tg;
    mode_index.store(saved_mode);
    wide_graph_shown = saved_wide_shown;
    timf1_sampling_speed = saved_speed;
    fft1_size = saved_size;
    rf_floats = saved_rf_floats;
    fft1_sumsq_size = saved_sumsq_size;
    fft1_power_on = saved_power_on;
    fft1_filtercorr = saved_corr;
    fft1_desired = saved_desired;
    wide_spectrum_sum = saved_sum;
    fft1_sumsq = saved_sumsq;
    passband_direction.store(1);
    filtercorr_direction = 1;
    spectrum_base_mhz.store(0);
    spectrum_flip_request.store(0);
    rx_retune_request.store(0);
    for (auto& c : mix1_channel_freq) c.store(-1.0f);
    signal_freq_min.store(0.0f);
    signal_freq_max.store(0.0f);
    units_busy.store(0);
    parport_usable.store(0);
    file_input_state.store(0);
    run_tx_enabled.store(0);
    rx_unit_freq_correction.store(0);
    fg_shown.store(0);
    clear_screen_requests();
    error_number.store(0);
    dir.leave();
  }

  int W() const { return text_grid.advance; }
  int L() const { return text_grid.line_height; }
  // Mouse areas count from 1 and the array from 0, so area 5 is freq_window_buttons[4].
  static const button_rect& area(int n) { return freq_window_buttons[n - 1]; }

  static std::string file_text()
  {
    // The relative name is looked up in the working directory. A missing file gives an empty
    // string, so a search in it fails rather than the read.
    std::ifstream in("par_cw_fg");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // A window on screen with the hardware tuned, as at a run start.
  static void open_window()
  {
    init_freq_window();
    open_freq_window();
  }
  // The buffer holds its rows in reverse order of y: with a height of 480, y = 480 is row 0 and y
  // = 1 is row 479. Valid y therefore runs from 1 to screen_height, and y = 0 would lie past the
  // end.
  static int pixel(int x, int y) { return screen_buffer[(screen_height - y) * screen_width + x]; }
  static std::vector<uint8_t> picture()
  {
    return {screen_buffer, screen_buffer + screen_width * screen_height};
  }
  // The columns whose pixels differ between two pictures; {-1, -1} when none.
  static std::pair<int, int> changed_columns(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
  {
    // Both pictures must have the same size. The remainder by the width gives the column: at width
    // 640, differences at indices 645 and 1290 give {5, 10}, both ends included.
    int lo = -1, hi = -1;
    for (size_t i = 0; i < a.size(); i++)
      if (a[i] != b[i]) {
        int x = int(i % size_t(screen_width));
        if (lo < 0 || x < lo) lo = x;
        if (x > hi) hi = x;
      }
    return {lo, hi};
  }
  // Button state 1 is a press and 2 a release. The press routine has to run first because it picks
  // the area that the drag routine then acts on when it sees the release.
  static void press_release(int x, int y, void (*press)(), void (*drag)())
  {
    mouse_x.store(x);
    mouse_y.store(y);
    left_button_state.store(1);
    press();
    left_button_state.store(2);
    drag();
  }
  static void click_area(int n)
  {
    // The centre of the rectangle keeps the click clear of neighbouring areas and borders.
    const button_rect& r = area(n);
    press_release((r.x1 + r.x2) / 2, (r.y1 + r.y2) / 2, freq_window_press, freq_window_drag);
  }
  // One poll of Wdsp's mouse dispatch, for a press on the window when new.
  static void wdsp_poll(bool new_press)
  {
    // Without a new press the button cells stay as they are, so the poll carries on with the press
    // or entry box already under way.
    if (new_press) {
      mouse_window_type.store(screen_type_freq_window);
      left_button.store(1);
      left_button_seen.store(0);
    }
    wdsp_mouse_poll_time.store(-1.0);
    poll_mouse_press(THREAD_WDSP);
  }
  static void type_into_box(const char* text)
  {
    // The box must have room for the text plus two characters, the cursor mark and the terminating
    // zero.
    const int n = int(strlen(text));
    memcpy(numeric_entry_box.text, text, size_t(n));
    numeric_entry_box.text[n] = '_';
    numeric_entry_box.text[n + 1] = 0;
    numeric_entry_box.cursor = n;
    // A float cannot hold 144.3 exactly, it becomes about 144.300003. Tests that expect the double
    // 144.3 therefore also check that the frequency is not taken from this rounded result.
    numeric_entry_box.float_result = float(atof(text));
    numeric_entry_box.integer_result = atoi(text);
    // The done value is added to the state, so the kind of box that was open can still be told
    // from the sum.
    numeric_entry_box.state.store(numeric_entry_box.state.load() + numeric_entry_done);
  }
  // Filter corrections of n bins: bin i of channel c holds
  // (i + 1 + 100 c, -(i + 1) / 2).
  void install_corrections(int n, int channels = 1)
  {
    fft1_size = n;
    // Each bin holds a pair of floats per channel, with the channels side by side. With two
    // channels, bin 3 of channel 1 sits at index 4 * 3 + 2 = 14 and holds 104, followed by -2.
    corr.assign(size_t(2 * channels * n), 0);
    desired.assign(size_t(n), 0);
    // The sums start at 5 and 7 so that a test can tell a cleared buffer from an untouched one.
    sum.assign(size_t(n), 5);
    sumsq.assign(size_t(4 * n), 7);
    for (int i = 0; i < n; i++) {
      for (int c = 0; c < channels; c++) {
        corr[size_t(2 * channels * i + 2 * c)] = float(i + 1 + 100 * c);
        corr[size_t(2 * channels * i + 2 * c + 1)] = -float(i + 1) / 2;
      }
      desired[i] = float(i) / n;
    }
    // The pointers are taken after the assign calls, which may move the storage. Resizing a vector
    // later would leave its global pointer dangling.
    fft1_filtercorr = corr.data();
    fft1_desired = desired.data();
    wide_spectrum_sum = sum.data();
    fft1_sumsq = sumsq.data();
    fft1_sumsq_size = 4 * n;
  }
};

// The first half checks the default place, 12 characters wide and three lines high, and that the
// file exists as soon as init_freq_window returns. The second half saves changed values and reads
// them back.
TEST_F(FreqWindow, MissingFileGetsDefaultsAndIsSavedAtOnceAndKeptAcrossRuns)
{
  init_freq_window();
  ASSERT_EQ(error_number.load(), 0);
  EXPECT_EQ(fg.ytop, screen_height - 7 * L());
  EXPECT_EQ(fg.ybottom, screen_height - 4 * L());
  EXPECT_EQ(fg.xleft, 0);
  EXPECT_EQ(fg.xright, 12 * W());
  EXPECT_EQ(fg.direction, 1);
  // A step of its own only comes from the hardware; until then it is 0.
  EXPECT_EQ(fg.fq_inc, 0.0);
  const std::string saved = file_text();
  EXPECT_NE(saved.find("fq inc [0.0"), std::string::npos) << saved;
  EXPECT_NE(saved.find("freq [0.0"), std::string::npos) << saved;

  // A typed frequency, the gain and a moved window come back next run.
  open_freq_window();
  set_fg_freq(144.3);
  fg.gain = -5;
  save_graph_parameters(graph_fg);
  const freq_window_record written = fg;
  // Wiping the record makes sure that the values compared below come from the file and not from
  // memory.
  fg = freq_window_record{};
  init_freq_window();
  EXPECT_EQ(fg.freq, 144.3);
  EXPECT_EQ(fg.gain, -5);
  EXPECT_EQ(fg.ytop, written.ytop);
  EXPECT_EQ(fg.xright, written.xright);
  // The base follows the frequency read from the file: 144.3 - 0.048 = 144.252 MHz.
  EXPECT_NEAR(spectrum_base_mhz.load(), 144.3 - 0.048, 1e-12);
}

TEST_F(FreqWindow, NewcomerModeGivesTheWindowACaptionRow)
{
  ui.newcomer_mode = 1;
  open_window();
  // The ordinary window is three lines high; the caption adds a line and 4 pixels, and the border
  // between frequency and gain moves by half a line and 2 pixels from the middle.
  EXPECT_EQ(fg.ybottom - fg.ytop, 4 * L() + 4);
  EXPECT_EQ(fg.yborder, (fg.ytop + fg.ybottom) / 2 + L() / 2 + 2);
  // "Center Freq" above the frequency.
  int lit = 0;
  // The scanned strip is as wide as the 11 characters of the caption. Counting pixels of colour 7
  // proves that text is there, not which text it is.
  for (int x = fg.xleft + 2; x < fg.xleft + 2 + 11 * W(); x++)
    for (int y = fg.ytop + L() / 2 - 2; y < fg.ytop + L() / 2 - 2 + L(); y++) lit += pixel(x, y) == 7;
  EXPECT_GT(lit, 20);
}

// A direction other than 1 or -1 becomes 1, and a negative frequency or step becomes 0, without
// touching the valid values.
TEST_F(FreqWindow, FileValuesNoReceiverCanHaveAreReplaced)
{
  const struct {
    int direction;
    double freq, inc;
    int want_direction;
    double want_freq, want_inc;
  } cases[] = {
      {-1, 14.1, 0.025, -1, 14.1, 0.025},
      {5, 14.1, 0.025, 1, 14.1, 0.025},
      {0, -3.0, -0.1, 1, 0.0, 0.0},
  };
  for (const auto& c : cases) {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before init_freq_window reads it.
    std::ofstream("par_cw_fg") << "ytop [300]\nybottom [336]\nxleft [0]\nxright [96]\nyborder [318]\n"
                               << "direction [" << c.direction << "]\ngain [0]\ngain_inc [0]\n"
                               << "fq inc [" << c.inc << "]\nfreq [" << c.freq << "]\n";
    init_freq_window();
    EXPECT_EQ(fg.direction, c.want_direction) << c.direction;
    EXPECT_EQ(passband_direction.load(), c.want_direction) << c.direction;
    EXPECT_EQ(fg.freq, c.want_freq) << c.freq;
    EXPECT_EQ(fg.fq_inc, c.want_inc) << c.inc;
  }
  // While a recording plays the recording's direction is kept.
  file_input_state.store(2);
  // The last file written holds direction 0, which would be replaced by 1, so a result of -1 can
  // come from passband_direction alone.
  passband_direction.store(-1);
  init_freq_window();
  EXPECT_EQ(fg.direction, -1);
}

// The text has three decimals and is padded on the left to seven characters, growing when the
// number needs more. Rounding can add a digit: 999.9996 becomes 1000.000, which is eight
// characters.
TEST_F(FreqWindow, HardwareFrequencyIsShownToTheKilohertz)
{
  const struct {
    double mhz;
    const char* text;
  } cases[] = {
      {144.2999996, "144.300"},
      {7.05, "  7.050"},
      {0.0, "  0.000"},
      {999.9996, "1000.000"},
      // Every integer digit above 1000 MHz.
      {1296.0, "1296.000"},
      {10368.1, "10368.100"},
  };
  for (const auto& c : cases) {
    char text[64];
    hardware_frequency_text(c.mhz, text, sizeof text);
    EXPECT_STREQ(text, c.text) << c.mhz;
  }
}

TEST_F(FreqWindow, ReadoutStaysBetweenTheArrowButtonsAndReplacesTheOldText)
{
  open_window();
  ASSERT_EQ(error_number.load(), 0);
  // Area 6 is the down arrow on the left and area 5 the up arrow on the right; the read-out has to
  // stay strictly between these two edges.
  const int left = area(6).x2, right = area(5).x1;
  // The window with its buttons and gain, before any read-out.
  set_fg_freq(0);
  show_hardware_frequency();
  const std::vector<uint8_t> empty = picture();
  const struct {
    double mhz;
    int cells;  // glyph cells drawn, 0 for nothing
  } cases[] = {
      {7.05, 7},
      {1296.0, 8},
      {10368.0, 8},
      {123456789.0, 0},
  };
  for (const auto& c : cases) {
    // From a blank field: the zero read-out is removed first.
    set_fg_freq(c.mhz);
    show_hardware_frequency();
    auto cols = changed_columns(empty, picture());
    if (c.cells == 0) {
      // Nothing is drawn when the integer digits do not fit, the old text gone.
      for (int x = left + 1; x < right; x++)
        for (int y = fg.ytop + 3; y < fg.yborder; y++) EXPECT_NE(pixel(x, y), 7) << x << "," << y;
    } else {
      EXPECT_GT(cols.first, left) << c.mhz;
      EXPECT_LT(cols.second, right) << c.mhz;
    }
    set_fg_freq(0);
    show_hardware_frequency();
    // Returning to zero must give the same picture every time, which shows that no pixel of the
    // previous text survives, whatever its length.
    EXPECT_EQ(picture(), empty) << "after " << c.mhz;
  }
  // Every digit of 1296 is drawn: the text reaches further left than 7.05.
  set_fg_freq(7.05);
  show_hardware_frequency();
  const int left_705 = changed_columns(empty, picture()).first;
  set_fg_freq(1296.0);
  show_hardware_frequency();
  const std::vector<uint8_t> p1296 = picture();
  EXPECT_LT(changed_columns(empty, p1296).first, left_705);
  // The 10368 MHz text over the 7.05 one leaves no trace of the latter.
  set_fg_freq(10368.0);
  show_hardware_frequency();
  set_fg_freq(1296.0);
  show_hardware_frequency();
  // The reference picture was drawn over the 7.05 text and this one over the 10368 text. Their
  // equality means that the result does not depend on what was there before.
  EXPECT_EQ(picture(), p1296);
}

TEST_F(FreqWindow, TypedFrequencyIsTakenAsTypedOrRefused)
{
  const struct {
    int device;
    const char* typed;
    bool taken;
    double mhz;
  } cases[] = {
      {device_sound, "144.3", true, 144.3},
      {device_sound, "5760.1", true, 5760.1},
      {device_sound, "-1", false, 0},
      {device_perseus, "39.9999999", false, 0},
      {device_perseus, "39.9999", true, 39.9999},
  };
  for (const auto& c : cases) {
    ui.rx_ad_device_no = c.device;
    // Starting from 7.0 makes a refusal visible, since a refused entry has to leave exactly this
    // value.
    set_fg_freq(7.0);
    apply_spectrum_direction();
    // The request cell is a counter, so the test compares with its earlier value. One redraw is
    // expected for a refused entry too.
    const int asked = screen_request[redraw_hardware_frequency].load();
    memset(numeric_entry_box.text, 0, sizeof numeric_entry_box.text);
    type_into_box(c.typed);
    freq_entry_done();
    const double want = c.taken ? c.mhz : 7.0;
    EXPECT_EQ(fg_freq(), want) << c.typed;
    // The wide graph's scale is drawn from the new base.
    EXPECT_NEAR(spectrum_base_mhz.load(), want - 0.048, 1e-12) << c.typed;
    EXPECT_EQ(screen_request[redraw_hardware_frequency].load(), asked + 1) << c.typed;
  }
  EXPECT_EQ(error_number.load(), 0);
}

// A step that leaves the receiver's range is dropped, not shortened to the limit: 0.05 - 0.1 would
// be negative and 39.95 + 0.1 would pass the Perseus limit, so both keep the old frequency. The
// step from 39.85 to 39.95 still fits and is taken.
TEST_F(FreqWindow, ArrowButtonsStepAndRefuseWhatTheEntryRefuses)
{
  const struct {
    int device;
    double mhz, step;
    int area;
    double want;
  } cases[] = {
      {device_sound, 14.0, 0.025, 5, 14.025}, {device_sound, 14.0, 0.025, 6, 13.975},
      {device_sound, 0.05, 0.1, 6, 0.05},     {device_perseus, 39.95, 0.1, 5, 39.95},
      {device_perseus, 39.85, 0.1, 5, 39.95},
  };
  open_window();
  for (const auto& c : cases) {
    ui.rx_ad_device_no = c.device;
    set_fg_freq(c.mhz);
    fg.fq_inc = c.step;
    click_area(c.area);
    EXPECT_NEAR(fg_freq(), c.want, 1e-9) << c.mhz << " area " << c.area;
    EXPECT_EQ(current_mouse_area.load(), 0);
    EXPECT_EQ(left_button_state.load(), 0);
  }
  EXPECT_EQ(error_number.load(), 0);
}

TEST_F(FreqWindow, GainButtonsAndEntryKeepTheReceiversSteps)
{
  open_window();
  ui.rx_ad_device_no = device_sdr14;
  // The SDR-14 steps 10 dB from -30 to 0.
  set_rx_attenuator();
  EXPECT_EQ(fg.gain_inc, 10);
  click_area(8);
  EXPECT_EQ(fg.gain, -10);
  // The gain is at -10 here, so five more steps would reach -60 without the lower limit.
  for (int i = 0; i < 5; i++) click_area(8);
  EXPECT_EQ(fg.gain, -30);
  click_area(7);
  EXPECT_EQ(fg.gain, -20);
  // The state must name an integer box before type_into_box adds the done value. The typed -17
  // lies between two steps and is taken as -10, the one towards zero, although -20 is nearer.
  numeric_entry_box.state.store(numeric_entry_integer);
  type_into_box("-17");
  gain_entry_done();
  EXPECT_EQ(fg.gain, -10);
  EXPECT_NE(file_text().find("gain [-10]"), std::string::npos);
  EXPECT_EQ(error_number.load(), 0);
}

TEST_F(FreqWindow, EdgeDragMovesTheWholeWindowAndItsReleaseEndsThePress)
{
  open_window();
  const freq_window_record start = fg;
  // This is a copy, because the button moves with the window and the later mouse positions must be
  // measured from where the drag began.
  const button_rect top = area(1);
  mouse_x.store(top.x1 + 20);
  mouse_y.store(top.y1 + 1);
  left_button_state.store(1);
  freq_window_press();
  ASSERT_EQ(current_mouse_area.load(), 1);
  freq_window_drag();  // the anchor
  // The anchor was at x1 + 20 and y1 + 1, so this position is a move of 60 - 20 = 40 across and
  // -30 - 1 = -31 in y, the shifts expected below.
  mouse_x.store(top.x1 + 60);
  mouse_y.store(top.y1 - 30);
  freq_window_drag();
  left_button_state.store(2);
  freq_window_drag();
  EXPECT_EQ(error_number.load(), 0);
  EXPECT_EQ(current_mouse_area.load(), 0);
  EXPECT_EQ(left_button_state.load(), 0);
  EXPECT_EQ(fg.xleft, start.xleft + 40);
  EXPECT_EQ(fg.ytop, start.ytop - 31);
  EXPECT_EQ(fg.xright - fg.xleft, 12 * W());
  EXPECT_EQ(fg.ybottom - fg.ytop, 3 * L());
  EXPECT_NE(file_text().find("xleft [" + std::to_string(fg.xleft) + "]"), std::string::npos);
  // An area number outside 1..8 at release is still internal error 872.
  current_mouse_area.store(9);
  left_button_state.store(2);
  freq_window_drag();
  EXPECT_EQ(error_number.load(), 872);
}

TEST_F(FreqWindow, ClicksOnTheTextsOpenTheirBoxesThroughWdspsMousePoll)
{
  open_window();
  ui.rx_ad_device_no = device_sdr14;
  // The click positions use the window's borders, so the table can be filled in only after
  // open_window has placed it.
  struct {
    int y;
    int box;
    const char* typed;
  } cases[] = {
      {fg.yborder - 4, numeric_entry_float, "144.3"},
      {fg.ybottom - 4, numeric_entry_integer, "-20"},
  };
  for (const auto& c : cases) {
    mouse_x.store(fg.xleft + 5 * W());
    mouse_y.store(c.y);
    wdsp_poll(true);
    ASSERT_EQ(error_number.load(), 0) << c.y;
    EXPECT_EQ(numeric_entry_box.state.load(), c.box);
    // The area stays claimed while its box is open; it is released by the poll that completes the
    // entry.
    EXPECT_NE(current_mouse_area.load(), 0);
    // Typing, then Enter: the next poll runs the completion.
    type_into_box(c.typed);
    wdsp_poll(false);
    EXPECT_EQ(numeric_entry_box.state.load(), numeric_entry_closed);
    EXPECT_EQ(current_mouse_area.load(), 0);
    EXPECT_EQ(mouse_window_type.load(), -1);
  }
  EXPECT_EQ(fg_freq(), 144.3);
  EXPECT_EQ(fg.gain, -20);
  // With unit words queued neither box opens, and the press ends quietly.
  units_busy.store(1);
  mouse_y.store(fg.yborder - 4);
  wdsp_poll(true);
  EXPECT_EQ(numeric_entry_box.state.load(), numeric_entry_closed);
  left_button.store(0);
  wdsp_poll(false);
  EXPECT_EQ(current_mouse_area.load(), 0);
  EXPECT_EQ(error_number.load(), 0);
}

TEST_F(FreqWindow, DuringPlaybackTheUnitsDoNotHoldTheFrequencyBox)
{
  parport_usable.store(1);
  const struct {
    int file_state;
    int busy;
  } cases[] = {{0, 1}, {2, 0}};
  // The same unit setup is run with and without playback: the table reset leaves the units busy in
  // the first case and free in the second.
  for (const auto& c : cases) {
    file_input_state.store(c.file_state);
    reset_unit_table();
    EXPECT_EQ(units_busy.load(), c.busy) << c.file_state;
  }
  // Playing: a typed frequency is taken (the units only count it).
  open_window();
  // The loop has left file_input_state at 2, so the window and its box are used here in the
  // playback state.
  mouse_x.store(fg.xleft + 5 * W());
  mouse_y.store(fg.yborder - 4);
  wdsp_poll(true);
  ASSERT_EQ(numeric_entry_box.state.load(), numeric_entry_float);
  type_into_box("50.1");
  wdsp_poll(false);
  EXPECT_EQ(fg_freq(), 50.1);
  reset_unit_table();
}

TEST_F(FreqWindow, DirectionFlipMirrorsTheFilterCorrectionsAndTwiceRestoresThem)
{
  const int n = 8;
  for (int channels : {1, 2}) {
    // rf_floats is two per channel and has to match the layout that install_corrections builds.
    rf_floats = 2 * channels;
    install_corrections(n, channels);
    const std::vector<float> corr0 = corr, desired0 = desired;
    passband_direction.store(-1);
    apply_spectrum_direction();
    EXPECT_EQ(filtercorr_direction, -1);
    for (int i = 0; i < n; i++) {
      // Bin i moves to n - 1 - i. With 8 bins, the pair (1, -0.5) of bin 0 in channel 0 ends up in
      // bin 7 as (-0.5, 1).
      const int m = n - 1 - i;
      for (int c = 0; c < channels; c++) {
        const float* a = &corr0[size_t(2 * channels * i + 2 * c)];
        const float* b = &corr[size_t(2 * channels * m + 2 * c)];
        // A tone of bin i lands in bin m: it meets bin i's correction,
        // with the quadratures exchanged, and so keeps its level.
        EXPECT_EQ(b[0], a[1]) << i << " channel " << c;
        EXPECT_EQ(b[1], a[0]) << i << " channel " << c;
        EXPECT_FLOAT_EQ(std::hypot(b[0], b[1]), std::hypot(a[0], a[1]));
      }
      EXPECT_EQ(desired[m], desired0[i]) << i;
      EXPECT_EQ(sum[i], 0.0f);
    }
    for (float v : sumsq) EXPECT_EQ(v, 0.0f);
    // The same direction again changes nothing; back again restores them.
    apply_spectrum_direction();
    passband_direction.store(1);
    apply_spectrum_direction();
    // Had the repeated call mirrored once more, three mirrorings would have left the data
    // reversed, and these comparisons would fail.
    EXPECT_EQ(corr, corr0);
    EXPECT_EQ(desired, desired0);
    EXPECT_EQ(filtercorr_direction, 1);
  }
}

TEST_F(FreqWindow, FlipClearsTheSpectrumSumWhileTheScreenThreadIsPaused)
{
  install_corrections(8);
  // A screen thread that only answers pauses, and looks at the sum the
  // moment it may go on.
  thread_command[THREAD_SCRE].store(THRCMD_RUN);
  thread_status[THREAD_SCRE].store(THRSTAT_RUNNING);
  // sum_at_resume is -1 until the thread has been let go once. After that it holds 5 if the sum
  // was not yet cleared at that moment and 0 if it was.
  std::atomic<int> pauses{0}, stop{0};
  std::atomic<float> sum_at_resume{-1.0f};
  std::thread scre([&] {
    while (!stop.load()) {
      if (thread_command[THREAD_SCRE].load() == THRCMD_PAUSE) {
        thread_status[THREAD_SCRE].store(THRSTAT_PAUSED);
        pauses.fetch_add(1);
        while (thread_command[THREAD_SCRE].load() == THRCMD_PAUSE && !stop.load()) std::this_thread::yield();
        sum_at_resume.store(std::atomic_ref<float>(sum[0]).load());
        thread_status[THREAD_SCRE].store(THRSTAT_RUNNING);
      }
      std::this_thread::yield();
    }
  });
  passband_direction.store(-1);
  apply_spectrum_direction();
  // The thread may read the sum after apply_spectrum_direction has returned, so the test waits for
  // that before it sets stop. A timeout is an EXPECT and not an ASSERT, because leaving the test
  // with the thread unjoined would terminate the program.
  EXPECT_TRUE(eventually([&] { return sum_at_resume.load() >= 0; }));
  stop.store(1);
  scre.join();
  thread_command[THREAD_SCRE].store(0);
  thread_status[THREAD_SCRE].store(0);
  EXPECT_EQ(pauses.load(), 1);
  EXPECT_EQ(sum_at_resume.load(), 0.0f);
  EXPECT_EQ(filtercorr_direction, -1);
}

TEST_F(FreqWindow, FlipAskedWhileWdspRunsWaitsForWdsp)
{
  install_corrections(8);
  const std::vector<float> corr0 = corr;
  set_fg_freq(50.0);
  // Wdsp runs; this thread is another one (SR14's direction change).
  thread_command[THREAD_WDSP].store(THRCMD_RUN);
  passband_direction.store(-1);
  apply_spectrum_direction();
  EXPECT_EQ(corr, corr0);
  EXPECT_EQ(filtercorr_direction, 1);
  EXPECT_EQ(spectrum_flip_request.load(), 1);
  // The spectrum base takes effect at once.
  EXPECT_NEAR(spectrum_base_mhz.load(), 50.0 - 0.048, 1e-12);
  // Wdsp's next pass mirrors them.
  serve_freq_window_requests();
  EXPECT_EQ(filtercorr_direction, -1);
  // Index 14 is the first value of bin 7, which must now hold the second value of the old bin 0,
  // -0.5.
  EXPECT_EQ(corr[2 * 7], corr0[1]);
  EXPECT_EQ(spectrum_flip_request.load(), 0);
}

TEST_F(FreqWindow, RetuneToTheTxFrequencyPlacesChannelZeroOnIt)
{
  open_window();
  set_fg_freq(14.0);
  apply_spectrum_direction();
  tg.freq = 14.2;
  // Transmission off: the keys do nothing.
  tune_rx_to_tx_freq();
  EXPECT_EQ(fg_freq(), 14.0);

  run_tx_enabled.store(1);
  // The counter is compared with its earlier value, as other tests may have raised it.
  const int restarts = narrowband_restarts.load();
  // From the command keys while Wdsp runs only a request is left.
  thread_command[THREAD_WDSP].store(THRCMD_RUN);
  tune_rx_to_tx_freq();
  EXPECT_EQ(fg_freq(), 14.0);
  EXPECT_EQ(rx_retune_request.load(), 1);
  // Wdsp waits while unit words are queued, then retunes.
  units_busy.store(1);
  serve_freq_window_requests();
  EXPECT_EQ(fg_freq(), 14.0);
  units_busy.store(0);
  serve_freq_window_requests();
  EXPECT_EQ(rx_retune_request.load(), 0);
  EXPECT_EQ(fg_freq(), 14.2);
  // The TX frequency is now the centre of the spectrum: half the sampling
  // rate above bin 0.
  EXPECT_NEAR(spectrum_base_mhz.load(), 14.2 - 0.048, 1e-12);
  EXPECT_FLOAT_EQ(mix1_channel_freq[0].load(), 48000.0f);
  // A channel that was unused starts the narrowband chain.
  EXPECT_EQ(narrowband_restarts.load(), restarts + 1);

  // A TX frequency outside the selectable range leaves channel 0 alone.
  mix1_channel_freq[0].store(1000.0f);
  // The centre of the spectrum, 48000 Hz, now lies above the selectable maximum. The hardware is
  // still retuned, but channel 0 cannot be placed there.
  signal_freq_max.store(40000.0f);
  tg.freq = 14.3;
  // Wdsp's command is still set to running, so the retune again needs both the request and the
  // serving call.
  tune_rx_to_tx_freq();
  serve_freq_window_requests();
  EXPECT_EQ(fg_freq(), 14.3);
  EXPECT_FLOAT_EQ(mix1_channel_freq[0].load(), 1000.0f);
  EXPECT_EQ(error_number.load(), 0);
}

TEST_F(FreqWindow, RetuneThatTurnsTheSpectrumMirrorsTheCorrections)
{
  install_corrections(8);
  const std::vector<float> corr0 = corr;
  ui.rx_ad_device_no = device_sdr14;
  run_tx_enabled.store(1);
  // Above half the receiver's clock the SDR-14 turns the spectrum over.
  tg.freq = 0.75 * sdr14_clock_mhz();
  // Wdsp is not marked as running in this test, so the retune and the mirroring are finished when
  // the call returns.
  tune_rx_to_tx_freq();
  EXPECT_EQ(passband_direction.load(), -1);
  EXPECT_EQ(filtercorr_direction, -1);
  // The first value of bin 0 is now the second value of the old bin 7, -4.
  EXPECT_EQ(corr[0], corr0[2 * 7 + 1]);
  EXPECT_NEAR(spectrum_base_mhz.load(), tg.freq - 0.048, 1e-9);
}

// The read-out is base plus channel plus BFO: 143952 + 49 = 144001 kHz for the first case, and
// 6952 + 48 + 1.5 = 7001.5 kHz in SSB mode. At frequency 0 the base is left out, so 1500 Hz gives
// 1.5.
TEST_F(FreqWindow, SignalReadoutIsTheChannelsFrequencyOnTheSpectrumBase)
{
  const struct {
    int mode;
    double mhz;
    float channel;
    float bfo;
    double khz;  // -1: not changed
  } cases[] = {
      {1, 144.0, 49000.0f, 0.0f, 144001.0},
      // With no frequency known the offset from the spectrum's lower edge.
      {1, 0.0, 1500.0f, 0.0f, 1.5},
      {mode_ssb, 7.0, 48000.0f, 1500.0f, 7001.5},
      {1, 144.0, -1.0f, 0.0f, -1},
      {mode_txtest, 144.0, 49000.0f, 0.0f, -1},
  };
  for (const auto& c : cases) {
    mode_index.store(c.mode);
    set_fg_freq(c.mhz);
    apply_spectrum_direction();
    mix1_channel_freq[0].store(c.channel);
    const float saved_bfo = bg.bfo_freq;
    bg.bfo_freq = c.bfo;
    // The -1 stored here must survive when the channel is unused or the mode is the transmit test.
    shown_signal_khz.store(-1);
    show_signal_frequency();
    bg.bfo_freq = saved_bfo;
    EXPECT_NEAR(shown_signal_khz.load(), c.khz, 1e-6) << c.mode << " " << c.mhz;
  }
}

TEST_F(FreqWindow, TheSignalReadoutIsDrawnCentredInTheBasebandGraphsField)
{
  const int w = text_grid.advance, L = text_grid.line_height;
  // The fixture does not save the read-out area or bg_shown, so this test restores them itself. It
  // uses no ASSERT, which could return before that.
  const button_rect saved_area = freq_readout_area;
  const int saved_shown = bg_shown;
  freq_readout_area = {100, 100 + 14 * w, 50, 50 + L};
  bg_shown = 1;
  // Counts the non-zero pixels of a rectangle, with both end columns and both end rows included.
  auto lit = [&](int x1, int x2, int y1, int y2) {
    int n = 0;
    for (int y = y1; y <= y2; y++)
      for (int x = x1; x <= x2; x++) n += screen_buffer[(screen_height - y) * screen_width + x] != 0;
    return n;
  };
  // Being a reference, r follows the later assignment to freq_readout_area.
  const button_rect& r = freq_readout_area;
  set_fg_freq(144.0);
  apply_spectrum_direction();
  mix1_channel_freq[0].store(49000.0f);
  // Clearing a band higher than the field first means that any pixel found outside the field was
  // drawn by the read-out.
  fill_box(0, 40, screen_width, 2 * L + 20, 0);
  show_signal_frequency();
  // "144001.0000" and blanks, cut to the field's 14 characters: drawn
  // from (14 - 14) / 2 advances in, on the field's rows only.
  EXPECT_GT(lit(r.x1, r.x2, r.y1, r.y1 + L + 1), 0);
  EXPECT_EQ(lit(0, r.x1 - 2, 40, 40 + 2 * L + 19), 0);
  EXPECT_EQ(lit(r.x2 + 1, screen_width - 1, 40, 40 + 2 * L + 19), 0);
  // A channel no longer in use clears the field.
  mix1_channel_freq[0].store(-1.0f);
  show_signal_frequency();
  EXPECT_EQ(lit(r.x1 - 1, r.x2, r.y1, r.y1 + L), 0);
  // A field too narrow for the integer digits stays empty.
  freq_readout_area = {100, 100 + 4 * w, 50, 50 + L};
  // Four characters cannot hold the six digits of 144001. The field stays blank, but the value is
  // still worked out and stored in shown_signal_khz.
  mix1_channel_freq[0].store(49000.0f);
  show_signal_frequency();
  EXPECT_EQ(lit(r.x1 - 1, r.x2, r.y1, r.y1 + L), 0);
  EXPECT_NEAR(shown_signal_khz.load(), 144001.0, 1e-6);
  freq_readout_area = saved_area;
  bg_shown = saved_shown;
  mix1_channel_freq[0].store(-1.0f);
}

}  // namespace
