// The moon window: layout in its two forms, the mouse areas, the locator
// and callsign entries, the callsign search and the moon lines.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "eme_fixture.h"
#include "frame/graph_window.h"
#include "frame/mode_params.h"
#include "frame/mouse.h"
#include "graphs/graph_setup.h"
#include "graphs/moon_window.h"
#include "graphs/screen_requests.h"

namespace {

// These tests run the moon window against a private folder: each test sets own_info_state and
// mostly writes a par_cw_eg file, calls init_moon_window, and then works the window through its
// press, drag and entry routines. Results are read from the shared atomics, the laid-out areas and
// the pixels on the screen. The window's state is global, so the fixture saves the graph table
// entry, the mouse routines and the mode, and puts them back afterwards.
struct MoonWindow : EmeFolder {
  graph_table_entry saved_eg;
  window_mouse_routines saved_routines[screen_type_count];
  int saved_mode;

  void SetUp() override
  {
    EmeFolder::SetUp();
    saved_eg = graph_table[graph_eg];
    for (int t = 0; t < screen_type_count; t++) saved_routines[t] = window_mouse_table[t];
    saved_mode = mode_index.load();
    mode_index.store(1);
    clear_screen_objects();
    eg_shown.store(0);
    moon_window_full.store(0);
    callsign_match_count.store(0);
    // Zeroed commands let TearDown tell whether a test launched the screen thread: only a command
    // other than 0 gets a stop.
    for (int n = 0; n < thread_count; n++) {
      thread_command[n].store(0);
      thread_status[n].store(0);
    }
  }
  void TearDown() override
  {
    // The screen thread is stopped and joined before the tables and screen objects are put back,
    // because it could still be drawing from them.
    if (thread_command[THREAD_SCRE].load() != 0) stop_thread(THREAD_SCRE);
    os_thread_join(&thread_handle[THREAD_SCRE]);
    graph_table[graph_eg] = saved_eg;
    for (int t = 0; t < screen_type_count; t++) window_mouse_table[t] = saved_routines[t];
    mode_index.store(saved_mode);
    clear_screen_objects();
    eg_shown.store(0);
    moon_window_full.store(0);
    callsign_match_count.store(0);
    numeric_entry_box.state.store(numeric_entry_closed);
    EmeFolder::TearDown();
  }

  // The expected geometry is counted in these character cells, so the checks hold for whatever
  // font size the text grid has.
  int W() const { return text_grid.advance; }
  int H() const { return text_grid.line_height; }

  // Own data at 59.5 N 17.25 E and a database of the given stations.
  void own_data_and_stations(const std::vector<std::string>& lines)
  {
    // State 2 is the full own data that the window's large form requires; with state 1 the window
    // stays a single button.
    own_info_state.store(2);
    own_station = own_station_record{1, 0, 59.5f, 17.25f};
    // The station count stands both before and after the list, so an empty list gives "0" twice
    // and two stations give "2", the two lines, "2".
    std::string text = std::to_string(lines.size()) + "\n";
    for (const std::string& l : lines) text += l + "\n";
    text += std::to_string(lines.size()) + "\n";
    write_eme("tarvik_dxdata", text);
  }
  // The file must exist before init_moon_window runs. A minim of 0 asks for the full form and 1
  // for the small one; the size written here is only a start, as the full form sets its own width
  // and height.
  void write_eg(int ytop, int ybottom, int xleft, int xright, int minim)
  {
    write_file("par_cw_eg", "ytop [" + std::to_string(ytop) + "]\nybottom [" + std::to_string(ybottom) +
                                "]\nxleft [" + std::to_string(xleft) + "]\nxright [" +
                                std::to_string(xright) + "]\nminim [" + std::to_string(minim) + "]\n");
  }
  void press_and_release(const button_rect& r)
  {
    // Callers pass elements of moon_window_areas itself, and the release can lay those areas out
    // anew, so both coordinates are taken from r before the press.
    mouse_x.store((r.x1 + r.x2) / 2);
    mouse_y.store((r.y1 + r.y2) / 2);
    moon_window_press();
    // State 2 means the button has been released, which makes the single drag call below finish
    // the click instead of moving the window.
    left_button_state.store(2);
    moon_window_drag();
  }
  // Pixels of one colour inside a rectangle, read as the window's copy
  // reads them: the screen thread may be drawing.
  static int count_colour(int x1, int y1, int x2, int y2, int colour)
  {
    // Both corners are included, hence the + 1: x 10 to 12 and y 5 to 6 give 3 * 2 = 6 bytes, one
    // colour number per pixel.
    std::vector<uint8_t> box(size_t(x2 - x1 + 1) * size_t(y2 - y1 + 1));
    get_box(x1, y1, x2 - x1 + 1, y2 - y1 + 1, box.data());
    return int(std::count(box.begin(), box.end(), uint8_t(colour)));
  }
  // The entry box as the text entry leaves it after typing.
  static void typed(const char* text)
  {
    int n = int(strlen(text));
    // Blanks first, then the text, then "_" as the cursor mark: "SM" becomes "SM_" followed by
    // blanks, and an empty text leaves "_" in front. The text must be shorter than
    // numeric_entry_max_limit, or the closing zero would overwrite the mark. No callback is run,
    // so the test calls the finishing routine itself.
    memset(numeric_entry_box.text, ' ', sizeof numeric_entry_box.text);
    memcpy(numeric_entry_box.text, text, size_t(n));
    numeric_entry_box.text[n] = '_';
    numeric_entry_box.text[numeric_entry_max_limit] = 0;
    numeric_entry_box.cursor = n;
  }
};

TEST_F(MoonWindow, WithoutFullOwnDataTheWindowIsOneButtonAndStaysSo)
{
  own_info_state.store(1);
  init_moon_window();
  ASSERT_EQ(error_number.load(), 0);
  EXPECT_EQ(moon_window_full.load(), 0);
  EXPECT_EQ(eg_shown.load(), 1);
  EXPECT_EQ(eg.minim, 1);
  EXPECT_EQ(eg.xright - eg.xleft, 2 * W() - 1);
  // The product is cut to a whole number: a line height of 15 gives 21.5 and so 21.
  EXPECT_EQ(eg.ybottom - eg.ytop, int(1.5 * H() - 1));
  EXPECT_EQ(screen_object_count.load(), 1);
  EXPECT_EQ(screen_objects[0].type.load(), screen_type_moon_window);
  // An x1 of -1 marks an area that the current form lacks. Area numbers start at 1, so each index
  // is one less.
  EXPECT_EQ(moon_window_areas[moon_area_locator - 1].x1, -1);
  EXPECT_EQ(moon_window_areas[moon_area_callsign - 1].x1, -1);
  EXPECT_NE(moon_window_areas[moon_area_mode - 1].x1, -1);
  // The mode button asks for the full form; without state 2 it stays small.
  press_and_release(moon_window_areas[moon_area_mode - 1]);
  // The wish for the full form is kept in minim and saved, although moon_window_full shows that
  // the form was not granted.
  EXPECT_EQ(eg.minim, 0);
  EXPECT_EQ(moon_window_full.load(), 0);
  EXPECT_EQ(eg.xright - eg.xleft, 2 * W() - 1);
  EXPECT_EQ(current_mouse_area.load(), 0);
  EXPECT_EQ(read_file("par_cw_eg").substr(0, 6), "ytop [");
  EXPECT_NE(read_file("par_cw_eg").find("minim [0]"), std::string::npos);
}

TEST_F(MoonWindow, TheFullFormHasItsFieldsAndTheModeButtonSwitchesIt)
{
  own_data_and_stations({"SM5BSZ        59.33 -18.07"});
  write_eg(100, 200, 100, 300, 0);
  register_window_mouse_routines();
  EXPECT_EQ(window_mouse_table[screen_type_moon_window].press, moon_window_press);
  EXPECT_EQ(window_mouse_table[screen_type_moon_window].help, moon_window_help);
  init_moon_window();
  ASSERT_EQ(error_number.load(), 0);
  EXPECT_EQ(station_count, 1);
  EXPECT_EQ(moon_window_full.load(), 1);
  EXPECT_EQ(eg.xright - eg.xleft, 18 * W());
  EXPECT_EQ(eg.ybottom - eg.ytop, 6 * H() + 3);
  const button_rect loc = moon_window_areas[moon_area_locator - 1];
  const button_rect cs = moon_window_areas[moon_area_callsign - 1];
  // With a cell width of 8 the locator runs from xleft + 7 + 28 = xleft + 35 to xleft + 87, and
  // the callsign field from xleft + 19 to xleft + 119, inside a window 144 wide.
  EXPECT_EQ(loc.x1, eg.xleft + W() - 1 + int(3.5 * W()));
  EXPECT_EQ(loc.x2, loc.x1 + int(6.5 * W()));
  EXPECT_EQ(loc.y1, eg.ytop + 2 * H());
  EXPECT_EQ(cs.x1, loc.x1 - 2 * W());
  EXPECT_EQ(cs.x2, loc.x1 - 2 * W() + int(12.5 * W()));
  EXPECT_EQ(cs.y1, eg.ytop + 3 * H() + 2);
  EXPECT_EQ(cs.y2, cs.y1 + H());
  EXPECT_FLOAT_EQ(own_cos_latitude, float(std::cos(59.5 * M_PI / 180)));
  // Presses: an edge, the fields, nothing.
  struct press_case {
    int x, y, area;
  };
  // The last point lies in none of the areas, yet the press still sets area 1 and not 0, so the
  // mouse counts as taken until a release.
  const press_case presses[] = {{eg.xleft + 50, eg.ytop + 1, moon_area_top},
                                {eg.xleft + 50, eg.ybottom, moon_area_bottom},
                                {eg.xleft + 1, eg.ytop + 40, moon_area_left},
                                {(loc.x1 + loc.x2) / 2, loc.y1 + 2, moon_area_locator},
                                {(cs.x1 + cs.x2) / 2, cs.y2 - 1, moon_area_callsign},
                                {eg.xright - 20, eg.ytop + H() + 4, 1}};
  for (const press_case& p : presses) {
    mouse_x.store(p.x);
    mouse_y.store(p.y);
    moon_window_press();
    EXPECT_EQ(current_mouse_area.load(), p.area) << p.x << "," << p.y;
  }
  // The presses above were never released, so the last area is cleared by hand before a complete
  // click.
  current_mouse_area.store(0);
  press_and_release(moon_window_areas[moon_area_mode - 1]);
  EXPECT_EQ(moon_window_full.load(), 0);
  EXPECT_EQ(eg.xright - eg.xleft, 2 * W() - 1);
  // The area is looked up again because the switch to the small form has moved the button.
  press_and_release(moon_window_areas[moon_area_mode - 1]);
  EXPECT_EQ(moon_window_full.load(), 1);
}

TEST_F(MoonWindow, DraggingAnEdgeMovesTheWindowByThePointersSteps)
{
  own_info_state.store(1);
  // The rectangle is already of the small form's kind, and own_info_state 1 keeps the window small
  // throughout the drag.
  write_eg(100, 111, 100, 115, 1);
  init_moon_window();
  const graph_window before = {eg.ytop, eg.ybottom, eg.xleft, eg.xright};
  mouse_x.store(eg.xleft + 5);
  mouse_y.store(eg.ytop + 1);
  moon_window_press();
  ASSERT_EQ(current_mouse_area.load(), moon_area_top);
  left_button_state.store(1);
  // The first call with the button held only records where the pointer is. Later calls move the
  // window by the difference from that point, so without this call the steps of 30 and 20 would
  // have no start.
  moon_window_drag();  // remembers the pointer
  EXPECT_EQ(moon_window_moving.load(), 1);
  mouse_x.store(mouse_x.load() + 30);
  mouse_y.store(mouse_y.load() + 20);
  moon_window_drag();
  // The top edge was grabbed, but the window follows in both directions.
  EXPECT_EQ(eg.xleft, before.xleft + 30);
  EXPECT_EQ(eg.ytop, before.ytop + 20);
  // The release ends the move, frees the mouse area and writes the new position to the file.
  left_button_state.store(2);
  moon_window_drag();
  EXPECT_EQ(moon_window_moving.load(), 0);
  EXPECT_EQ(current_mouse_area.load(), 0);
  EXPECT_NE(read_file("par_cw_eg").find("xleft [" + std::to_string(before.xleft + 30) + "]"),
            std::string::npos);
}

TEST_F(MoonWindow, ALocatorEntryChoosesTheDxStation)
{
  own_data_and_stations({});
  write_eg(100, 200, 100, 300, 0);
  init_moon_window();
  // The list count and the update time start at values other than the expected ones, so the checks
  // below show that the entry itself changes them.
  callsign_match_count.store(3);
  moon_update_time = 5;
  typed("jo59");
  set_dx_from_locator();
  EXPECT_EQ(dx_selected.load(), 1);
  // A four-character locator is raised to capitals and completed with "ll". The letter l is number
  // 11 from 0, so the centre is 10 + 11.5/12 = 10.9583 E and 59 + 11.5/24 = 59.4792 N.
  EXPECT_STREQ(dx_locator, "JO59ll");
  EXPECT_NEAR(dx_latitude, 59.479167f, 1e-4);
  EXPECT_NEAR(dx_longitude, 10.958333f, 1e-4);
  EXPECT_EQ(callsign_match_count.load(), 1);
  EXPECT_EQ(moon_update_time, 0);
  float d, a;
  great_circle(&d, &a, 59.5f, 17.25f, dx_latitude, dx_longitude);
  EXPECT_FLOAT_EQ(dx_distance, d);
  EXPECT_FLOAT_EQ(dx_azimuth, a);
  // The DX fields are drawn in colour 10.
  const button_rect loc = moon_window_areas[moon_area_locator - 1];
  // The rectangle is drawn in by one pixel on each side to keep the field's border out of the
  // count.
  EXPECT_GT(count_colour(loc.x1 + 1, loc.y1 + 1, loc.x2 - 1, loc.y2 - 1, 10), 0);
}

// The locator field takes a whole six-character locator as typed: JO59ab
// is the sub-square a (longitude) b (latitude) of JO59, centred at
// 10 + 1/24 E, 59 + 1/24 + 1/48 N.
TEST_F(MoonWindow, TheLocatorFieldTakesSixCharacters)
{
  own_data_and_stations({});
  write_eg(100, 200, 100, 300, 0);
  init_moon_window();
  // Setting the area directly stands for a press in the locator field; the release then opens the
  // text entry.
  current_mouse_area.store(moon_area_locator);
  left_button_state.store(2);
  moon_window_drag();
  ASSERT_EQ(numeric_entry_box.state.load(), numeric_entry_text);
  // The entry takes one key per call from tvk_inkey, so each character has to be stored before its
  // call.
  for (char c : std::string("jo59ab")) {
    tvk_inkey = c;
    numeric_entry_key();
  }
  tvk_inkey = key_enter;
  numeric_entry_key();
  ASSERT_NE(numeric_entry_box.on_done, nullptr);
  // This is the routine the locator field attached to its entry; it turns the typed text into the
  // DX station.
  numeric_entry_box.on_done();
  EXPECT_STREQ(dx_locator, "JO59ab");
  EXPECT_NEAR(dx_latitude, 59.0625f, 1e-4);
  EXPECT_NEAR(dx_longitude, 10.041667f, 1e-4);
  left_button_state.store(0);
  current_mouse_area.store(0);
}

// The indices are in ascending table order. An empty list stands for a pattern that finds nothing,
// which includes "*" and the two-character "SM".
struct pattern_case {
  const char* pattern;
  std::vector<int> matches;  // table indices
};

TEST_F(MoonWindow, CallsignPatternsMatchByTheirWildcards)
{
  // Table order is sorted order.
  own_data_and_stations({"G3WDG         52.00 0.00", "K1ABAB        42.00 71.00", "K1AXB         42.00 71.00",
                         "OH2AB         60.00 -25.00", "SM5A          59.00 -18.00",
                         "SM5ABC        59.00 -18.00", "SM5BSZ        59.33 -18.07",
                         "SM6XYZ        58.00 -12.00", "VE1ABC        45.00 63.00",
                         "W1AB          42.00 71.00"});
  write_eg(100, 200, 100, 300, 0);
  init_moon_window();
  // The expected indices mean something only if all ten stations were loaded.
  ASSERT_EQ(station_count, 10);
  const pattern_case cases[] = {
      {"SM5BSZ", {6}},
      {"SM5", {}},
      {"SM5?SZ", {6}},
      {"SM*", {4, 5, 6, 7}},
      {"S?*?Z", {6, 7}},
      {"S*Z", {6, 7}},
      // Only the first A of a call is tried for the part "AB".
      {"*AB", {3, 9}},
      {"*AB*", {1, 3, 5, 8, 9}},
      {"K1A?B", {2}},
      {"*1*", {1, 2, 8, 9}},
      {"*", {}},
      {"SM", {}},
      {"SM5ABC", {5}},
      // A ? also stands for the blanks after a shorter call.
      {"??????", {0, 1, 2, 3, 4, 5}},
  };
  for (const pattern_case& c : cases) {
    const int n = find_callsign_matches(c.pattern, int(strlen(c.pattern)));
    const int count = callsign_match_count.load();
    // Only the first count entries belong to this search; those behind them may be left from an
    // earlier pattern.
    std::vector<int> got(callsign_matches, callsign_matches + count);
    EXPECT_EQ(got, c.matches) << c.pattern << " (normalised length " << n << ")";
  }
}

TEST_F(MoonWindow, OneMatchChoosesItsSubSquareCentreUnlessItHasNoPosition)
{
  own_data_and_stations(
      {"G3WDG         52.00 0.50", "K1NOPOS       1000.00 1000.00", "SM5AAA        59.00 -18.00",
       "SM5AAB        59.00 -18.00", "SM5AAC        59.00 -18.00", "SM5AAD        59.00 -18.00",
       "SM5AAE        59.00 -18.00", "SM5AAF        59.00 -18.00", "SM5AAG        59.00 -18.00"});
  write_eg(100, 200, 100, 300, 0);
  init_moon_window();
  typed("G3WDG");
  match_callsign();
  EXPECT_EQ(callsign_match_count.load(), 1);
  EXPECT_EQ(dx_selected.load(), 1);
  // The chosen call is padded with blanks to twelve characters.
  EXPECT_EQ(std::string(callsign_text), "G3WDG       ");
  // The database counts longitude positive to the west and dx_longitude positive to the east, so
  // 0.50 becomes -0.50. That is the western edge of sub-square "sa", whose centre lies 1/24 degree
  // further east, at -0.4583.
  EXPECT_STREQ(dx_locator, "IO92sa");
  EXPECT_NEAR(dx_longitude, -0.458333f, 1e-4);
  EXPECT_NEAR(dx_latitude, 52.020833f, 1e-4);

  typed("K1NOPOS");
  match_callsign();
  EXPECT_EQ(callsign_match_count.load(), 1);
  // A position of 1000.00 means that none is known: the call is shown as the single match, but the
  // DX station chosen just before is dropped.
  EXPECT_EQ(dx_selected.load(), 0);
  EXPECT_EQ(std::string(callsign_text), "K1NOPOS     ");

  // Seven matches: six listed, the rest of the list stopped in colour 13.
  typed("SM5*");
  match_callsign();
  EXPECT_EQ(callsign_match_count.load(), 6);
  EXPECT_EQ(std::string(callsign_text), "            ");
  const button_rect cs = moon_window_areas[moon_area_callsign - 1];
  EXPECT_GT(count_colour(eg.xleft + 1, cs.y1 + H() + 3, eg.xright - 1, cs.y1 + 3 * H() + 2, 13), 0);

  // Two characters clear the field and the DX station.
  dx_selected.store(1);
  typed("SM");
  match_callsign();
  EXPECT_EQ(callsign_match_count.load(), 0);
  EXPECT_EQ(dx_selected.load(), 0);
  EXPECT_EQ(error_number.load(), 0);
}

TEST_F(MoonWindow, MoonLinesAreDrawnOnlyInTheFullFormWithoutAList)
{
  own_data_and_stations({});
  write_eg(100, 200, 100, 300, 0);
  init_moon_window();
  const int x1 = eg.xleft + 1, x2 = eg.xright - 1;
  const int own_y = eg.ytop + 2, dx_y = eg.ytop + H() + 1;
  // Each drawing is checked on blanked rows; otherwise pixels from an earlier drawing would be
  // counted as new ones.
  auto clear_lines = [&] { fill_box(x1, own_y, x2 - x1, 2 * H(), 0); };
  clear_lines();
  show_moon_position();
  EXPECT_GT(count_colour(x1, own_y, x2, own_y + H() - 2, 7), 0);
  // No DX station is chosen yet, so only the own line in colour 7 appears and the row for colour
  // 10 stays empty.
  EXPECT_EQ(count_colour(x1, dx_y, x2, dx_y + H() - 2, 10), 0);
  typed("JO59aa");
  set_dx_from_locator();
  clear_lines();
  show_moon_position();
  EXPECT_GT(count_colour(x1, dx_y, x2, dx_y + H() - 2, 10), 0);
  // A list of matches, a drag or the small form: nothing.
  for (int k = 0; k < 3; k++) {
    // Each round sets one obstacle and leaves the other two conditions fit for drawing: first a
    // list of two, then a move, then the small form. A count of 1 is no list. Only the flag is
    // changed for the small form, so the rows measured stay valid.
    callsign_match_count.store(k == 0 ? 2 : 1);
    moon_window_moving.store(k == 1);
    moon_window_full.store(k != 2);
    clear_lines();
    show_moon_position();
    EXPECT_EQ(count_colour(x1, own_y, x2, dx_y + H() - 2, 7), 0) << k;
  }
  moon_window_moving.store(0);
}

// Clearing the callsign field ends the DX station: its moon line and its
// Tx polarisation leave the window at the next drawing.
TEST_F(MoonWindow, ClearingTheCallsignRemovesTheDxLine)
{
  own_data_and_stations({});
  write_eg(100, 200, 100, 300, 0);
  init_moon_window();
  const int x1 = eg.xleft + 1, x2 = eg.xright - 1;
  const int dx_y = eg.ytop + H() + 1;
  // The Tx polarisation is looked for half a line below the callsign field, in colour 7.
  const int pol_y = moon_window_areas[moon_area_callsign - 1].y2 + H() / 2;
  typed("JO59aa");
  set_dx_from_locator();
  show_moon_position();
  // Both texts must be there first, or finding them gone later would prove nothing.
  ASSERT_GT(count_colour(x1, dx_y, x2, dx_y + H() - 2, 10), 0);
  ASSERT_GT(count_colour(x1, pol_y, x2, pol_y + H() - 2, 7), 0);
  typed("");
  match_callsign();
  EXPECT_EQ(dx_selected.load(), 0);
  // The rows are not blanked by the test here: the old texts have to be removed by the window's
  // own routines.
  show_moon_position();
  EXPECT_EQ(count_colour(x1, dx_y, x2, dx_y + H() - 2, 10), 0) << "the DX moon line";
  EXPECT_EQ(count_colour(x1, pol_y, x2, pol_y + H() - 2, 7), 0) << "the Tx polarisation";
}

TEST_F(MoonWindow, TheScreenThreadDrawsItemTwentySixAndTheEntriesPauseItOnce)
{
  own_data_and_stations({"G3WDG         52.00 0.50"});
  write_eg(100, 200, 100, 300, 0);
  init_moon_window();
  // The semaphore has to exist before the thread that waits on it is launched.
  create_semaphore(SEM_SCREEN);
  launch_worker_thread(THREAD_SCRE);
  const int x1 = eg.xleft + 1, x2 = eg.xright - 1, own_y = eg.ytop + 2;
  // The row is blanked while the screen thread is paused, so that no drawing of its own can mix
  // with the fill.
  pause_screen_thread();
  fill_box(x1, own_y, x2 - x1, H() - 1, 0);
  resume_thread(THREAD_SCRE);
  // The request is counted before the semaphore is posted; in the other order the thread could
  // wake and find nothing to draw.
  screen_request[redraw_moon_position].fetch_add(1);
  post_semaphore(SEM_SCREEN);
  bool drawn = false;
  // The drawing happens in another thread, so the row is polled every 10 ms, for about 3 seconds
  // at most.
  for (int i = 0; i < 300 && !drawn; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    drawn = count_colour(x1, own_y, x2, own_y + H() - 2, 7) > 0;
  }
  EXPECT_TRUE(drawn);
  // The callsign search chooses the station inside its own pause; a
  // second pause would be internal error 1224.
  typed("G3WDG");
  match_callsign();
  typed("IO92");
  set_dx_from_locator();
  EXPECT_EQ(error_number.load(), 0);
  // The run command shows that each pause made by the entries was also ended.
  EXPECT_EQ(thread_command[THREAD_SCRE].load(), THRCMD_RUN);
  EXPECT_EQ(dx_selected.load(), 1);
}

TEST_F(MoonWindow, TheHelpOutlineShowsThreeEdgesInFullFormAndTheTopInSmallForm)
{
  own_data_and_stations({});
  write_eg(100, 200, 100, 300, 0);
  init_moon_window();
  // Outlines are drawn in colours 10 and 12.
  // Side areas are looked at between the top and the bottom strips.
  auto outlined = [](const button_rect& r) {
    // Areas higher than 8 pixels lose 4 at each end, as the corners also belong to the top and
    // bottom strips, whose outlines would be counted for the sides. An area from 100 to 200 is
    // searched from 104 to 196, a thin strip in full.
    const int y1 = r.y2 - r.y1 > 8 ? r.y1 + 4 : r.y1, y2 = r.y2 - r.y1 > 8 ? r.y2 - 4 : r.y2;
    return count_colour(r.x1, y1, r.x2, y2, 10) + count_colour(r.x1, y1, r.x2, y2, 12) > 0;
  };
  // The full form comes first because the window starts in it; the mode button then leads to the
  // small one.
  for (int full = 1; full >= 0; full--) {
    if (!full) press_and_release(moon_window_areas[moon_area_mode - 1]);
    ASSERT_EQ(moon_window_full.load(), full);
    // The window itself may use colours 10 and 12, so the whole screen is blanked to leave only
    // what the outline draws.
    fill_box(0, 0, screen_width, screen_height, 0);
    moon_window_outline();
    EXPECT_TRUE(outlined(moon_window_areas[moon_area_top - 1]));
    EXPECT_EQ(outlined(moon_window_areas[moon_area_left - 1]), full == 1);
    EXPECT_FALSE(outlined(moon_window_areas[moon_area_right - 1]));
  }
}

}  // namespace
