// The set-up dialogues of the USB receivers against the simulated
// receivers, answered from the key ring.
#include <gtest/gtest.h>

#include <thread>
#include <vector>
#include <cstring>
#include <fstream>
#include <string>

#include "frame/fonts/fonts.h"
#include "frame/params.h"
#include "frame/screen.h"
#include "frame/textkit.h"
#include "hardware_sim.h"
#include "io/perseus.h"
#include "io/sdr14.h"
#include "io/soundcard_setup.h"
#include "tests/eventually.h"
#include "tests/frame/key_ring_util.h"
#include "tests/frame/semaphore_util.h"
#include "tests/scratch_dir.h"

namespace {

// Drives the set-up dialogues and opening routines of the SDR-14 and the Perseus against simulated
// libraries, with the answers queued as keys before the routine is called. A test points a library
// name at a simulated library, opens a script and log for it, runs the routine, and then checks
// ui, the parameter file in the working directory, the device's log or the screen. The routines
// work on globals, so the fixture saves these first and puts them back at the end.
struct ReceiverSetup : ::testing::Test {
  scratch_dir work;
  sim_files files;
  test_key_ring own_keys;
  test_semaphores own_semaphores;
  user_interface saved_ui;
  sdr14_parameter_record saved_sdr;
  perseus_parameter_record saved_perseus;
  const char* saved_ftd2xx = nullptr;
  const char* saved_perseus_name = nullptr;

  void SetUp() override
  {
    saved_ui = ui;
    saved_sdr = sdr14_parameters;
    saved_perseus = perseus_parameters;
    saved_ftd2xx = ftd2xx_library_name;
    saved_perseus_name = perseus_library_name;
    kill_flag = 0;
    error_number = 0;
    tvk_inkey = 0;
    ASSERT_TRUE(set_screen_size(640, 480));
    build_palette();
    select_font(1);
    own_keys.install();
    key_ring_write = 0;
    key_ring_read = 0;
    own_semaphores.remember();
    if (!os_semaphore_is_open(&semaphore_table[SEM_KEYBOARD])) create_semaphore(SEM_KEYBOARD);
    // Takes the counts left on the keyboard semaphore, so that it starts at zero like the ring
    // emptied above.
    while (try_wait_semaphore(SEM_KEYBOARD)) {
    }
    work.enter("tarvik_usb_setup");
    ui.newcomer_mode = 0;
    // A number no dialogue chooses: a test can tell from it that nothing was selected.
    ui.rx_ad_device_no = -1;
  }
  void TearDown() override
  {
    own_keys.restore();
    own_semaphores.restore();
    files.close();
    work.leave();
    ui = saved_ui;
    sdr14_parameters = saved_sdr;
    perseus_parameters = saved_perseus;
    // The tests point these names at strings local to their bodies, which are gone by now, so the
    // saved pointers must come back before a library is opened again.
    ftd2xx_library_name = saved_ftd2xx;
    perseus_library_name = saved_perseus_name;
    usb_device_state = -1;
    tvk_inkey = 0;
    kill_flag = 0;
    error_number = 0;
  }
  static void type(const char* text)
  {
    // The whole text goes in before the dialogue starts, so it has to answer each question in the
    // order asked.
    for (const char* p = text; *p; p++) key_ring_put(uint8_t(*p));
  }
  static std::string file_text(const char* name)
  {
    // A file that cannot be opened gives an empty string, so a missing file fails the comparison.
    std::ifstream f(name);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
};

TEST_F(ReceiverSetup, sdr14_setup_writes_its_file_and_chooses_the_receiver)
{
  const std::string library = sim_library("ftd2xx_good", "libftd2xx.so");
  ftd2xx_library_name = library.c_str();
  files.open("FTD2XX", "");
  // Y, a key for the identity page, then the decimations, the output
  // shift, the clock shift and the direct input.
  type("y 10\n10\n5\n3\n-120\n1\n");
  EXPECT_EQ(sdr14_setup(), 1);
  EXPECT_EQ(ui.rx_ad_device_no, 10000);
  EXPECT_EQ(ui.rx_input_mode, 36);
  EXPECT_EQ(ui.rx_ad_channels, 2);
  // The divisor 500 is the product of the decimations 10, 10 and 5. The adjustment of -120 takes
  // 120 Hz off the clock: 66666546.66 / 500 is 133333.09, cut to 133333.
  EXPECT_EQ(ui.rx_ad_speed, int((66.66666666 - 120e-6) * 1e6 / 500));
  // rfind from position 0 only asks whether the file begins with this text; lines after the check
  // number are allowed.
  EXPECT_EQ(file_text("par_sdr14")
                .rfind("M_CIC2 [10]\nM_CIC5 [10]\nM_RCF [5]\nOL_RCF [3]\n"
                       "Sampl. clk adjust [-120]\nAtt [0]\nInp.sel [1]\n"
                       "Check [2150200]\n",
                       0),
            0u)
      << file_text("par_sdr14");
  auto lines = files.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "open SDR-14");
  EXPECT_EQ(lines.back(), "close");
  EXPECT_EQ(usb_device_state.load(), -1);
}

TEST_F(ReceiverSetup, without_a_receiver_or_with_n_nothing_is_chosen)
{
  ftd2xx_library_name = "/nonexistent/libftd2xx.so";
  // No key is queued yet, so the call has to give up at the failed load without asking a question.
  EXPECT_EQ(sdr14_setup(), 0);
  const std::string library = sim_library("ftd2xx_good", "libftd2xx.so");
  ftd2xx_library_name = library.c_str();
  files.open("FTD2XX", "");
  type("n");
  EXPECT_EQ(sdr14_setup(), 0);
  EXPECT_EQ(ui.rx_ad_device_no, -1);
  // The question comes with the receiver already open, so a refusal still has to close it.
  EXPECT_EQ(files.lines().back(), "close");
  EXPECT_FALSE(std::ifstream("par_sdr14").good());
}

TEST_F(ReceiverSetup, perseus_setup_writes_its_file_and_leaves_the_receiver_to_the_run)
{
  const std::string library = sim_library("perseus_good", "libperseususb.so");
  perseus_library_name = library.c_str();
  files.open("PERSEUS", "");
  type("y 4\n100\n1\n0\n1\n");
  perseus_setup();
  EXPECT_EQ(ui.rx_ad_device_no, 10002);
  EXPECT_EQ(ui.rx_input_mode, 37);
  // The clock adjustment adds 100 Hz: 80000100 / 416.66666667 is 192000.24, cut to 192000.
  EXPECT_EQ(ui.rx_ad_speed, int((80e6 + 100) / 416.66666667));
  EXPECT_EQ(file_text("par_perseus")
                .rfind("Rate no [4]\nSampl. clk adjust [100]\nPreselector [1]\n"
                       "Preamp [0]\nDither [1]\nCheck [245]\n",
                       0),
            0u)
      << file_text("par_perseus");
  EXPECT_EQ(usb_device_state.load(), -1);
  EXPECT_FALSE(has_line(files.lines(), "close"));

  // A receiver without a device name is not chosen.
  files.close();
  files.open("PERSEUS", "no_name\n");
  type("y");
  perseus_setup();
  // The first run left 10002 here, so the set-up itself must put the number back to -1.
  EXPECT_EQ(ui.rx_ad_device_no, -1);
}

// While the sound-card set-up's log is open, the openings note each step.
TEST_F(ReceiverSetup, the_openings_write_their_steps_into_the_set_up_log)
{
  const std::string ftd2xx = sim_library("ftd2xx_good", "libftd2xx.so");
  const std::string perseus = sim_library("perseus_good", "libperseususb.so");
  const struct {
    std::string library;
    bool sdr;
    const char* expected;
  } cases[] = {
      {"/nonexistent/libftd2xx.so", true, "Failed to load ftd2xx.dll (/nonexistent/libftd2xx.so)\n"},
      {ftd2xx, true, "File ftd2xx.dll loaded.\nSDR-14 open OK\nopen_sdr14() sucessful.\n"},
      {"/nonexistent/libperseususb.so", false, "\nUnable to load perseususb.dll (/nonexistent/libperseususb.so)"},
      {perseus, false, "\nperseususb.dll loaded vers 4.1"},
  };
  for (const auto& c : cases) {
    // A new log for each case, so that the text compared comes from one opening alone.
    FILE* log = tmpfile();
    ASSERT_NE(log, nullptr);
    soundboard_log = log;
    files.open(c.sdr ? "FTD2XX" : "PERSEUS", "");
    if (c.sdr) {
      ftd2xx_library_name = c.library.c_str();
      open_sdr14();
      close_sdr14();
    } else {
      perseus_library_name = c.library.c_str();
      open_perseus();
      usb_device_state = -1;
    }
    // The pointer is cleared before the stream is closed, so that no later opening writes into a
    // closed file.
    soundboard_log = nullptr;
    rewind(log);
    char text[256] = {};
    size_t n = fread(text, 1, sizeof text - 1, log);
    fclose(log);
    EXPECT_EQ(std::string(text, n), c.expected) << c.library;
    files.close();
  }
}

// The cells of a text row from column 10, as the screen holds them.
std::vector<uint8_t> row_cells(int row, int length)
{
  // The length must be the character count of the text: boxes of different sizes never compare
  // equal.
  const int w = length * text_grid.advance, h = font_metrics.glyph_height;
  std::vector<uint8_t> box(size_t(w) * size_t(h));
  get_box(10 * text_grid.advance, row * text_grid.line_height + 1, w, h, box.data());
  return box;
}

// With the set-up log open, a loaded Perseus library first shows the
// notice about a silent exit for a moment, then clears it.
TEST_F(ReceiverSetup, the_perseus_library_shows_its_silent_exit_notice_while_loading)
{
  const char* lines[] = {"If Tarvik makes a silent exit, try again. If it does not work,",
                         "remove perseususb.dll if you do not want to use the Perseus."};
  std::vector<uint8_t> want[2];
  for (int i = 0; i < 2; i++) {
    // The reference is drawn by the same text routine on rows 20 and 21, away from rows 13 and 14
    // where the notice is expected.
    show_text_at_cell(10, 20 + i, lines[i]);
    want[i] = row_cells(20 + i, int(strlen(lines[i])));
  }
  fill_box(0, 0, screen_width, screen_height, 0);
  // A name of its own: a library kept loaded from before is loaded anew.
  const std::string perseus = sim_library("perseus_good", "./libperseususb.so");
  FILE* log = tmpfile();
  ASSERT_NE(log, nullptr);
  soundboard_log = log;
  files.open("PERSEUS", "");
  perseus_library_name = perseus.c_str();
  usb_device_state = -1;
  // The notice stands only while the call runs, so the opening gets its own thread and this one
  // watches the screen.
  std::thread opener([] { open_perseus(); });
  bool seen = eventually([&] {
    return row_cells(13, int(strlen(lines[0]))) == want[0] && row_cells(14, int(strlen(lines[1]))) == want[1];
  });
  // Only after the join is the opening over, so that the check for the cleared row cannot run too
  // early.
  opener.join();
  EXPECT_TRUE(seen);
  EXPECT_NE(row_cells(13, int(strlen(lines[0]))), want[0]) << "cleared afterwards";
  usb_device_state = -1;
  soundboard_log = nullptr;
  fclose(log);
  files.close();
}

}  // namespace
