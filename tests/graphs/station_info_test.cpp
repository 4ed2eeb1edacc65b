// The own station: reading own_info, the own-station screen's values and
// the save of key M.
#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include "eme_fixture.h"

namespace {

using OwnStation = EmeFolder;

// Serves both as input and as the exact text a save must give back, so it keeps the written form,
// with six decimals on the coordinates. The shorter forms in the cases below must give the same
// four values.
const std::string good_own_info =
    "Auto init [1]\nUTC correction [-2]\nLatitude (+ for N) [59.500000]\nLongitude (+ for E) [17.250000]\n";

TEST_F(OwnStation, OwnInfoIsReadOrRejectedAsDamaged)
{
  // The state on entry is part of the input: with "Auto init" 0 the read stops at state 1 when
  // entered with 0, but goes on to state 2 when entered with 1.
  struct own_case {
    std::string text;
    int state_on_entry;
    int state;
  };
  const own_case cases[] = {
      {good_own_info, 0, 2},
      {"  \r\nAuto init [1]\r\nUTC correction [-2]\r\nLatitude (+ for N) [59.5]\r\nLongitude (+ for E) "
       "[17.25]",
       0, 2},
      {"Auto init x [1] rest\nUTC correction  [ -2]\nLatitude (+ for N)[+59.5]\nLongitude (+ for E) "
       "[17.25]\n",
       0, 2},
      // "Auto init" 0 stops at state 1 only at start-up.
      {"Auto init [0]\n", 0, 1},
      {"Auto init [0]\nUTC correction [-2]\nLatitude (+ for N) [59.5]\nLongitude (+ for E) [17.25]\n", 1, 2},
      // Cut inside a line, a key missing, no number, no finite number, or
      // beyond the screen's limits: the data error.
      {"Auto init [1]\nUTC corr", 0, 0},
      {"Auto init [1]\nUTC correction [-2]\nLatitude (+ for N) [59.5", 0, 0},
      {"Auto init [1]\nUTC correction [-2]\nLatitude (+ for N) [59.5]\nLongitude (+ for E) [", 0, 0},
      {"Auto init [1]\nUTC correction -2\n", 0, 0},
      {"Auto init [1]\nLatitude (+ for N) [59.5]\n", 0, 0},
      {"Auto init [x]\n", 0, 0},
      {"Auto init [1]\nUTC correction [24]\nLatitude (+ for N) [59.5]\nLongitude (+ for E) [17.25]\n", 0, 0},
      {"Auto init [1]\nUTC correction [-2]\nLatitude (+ for N) [nan]\nLongitude (+ for E) [17.25]\n", 0, 0},
      {"Auto init [1]\nUTC correction [-2]\nLatitude (+ for N) [90.5]\nLongitude (+ for E) [17.25]\n", 0, 0},
      {"Auto init [1]\nUTC correction [-2]\nLatitude (+ for N) [59.5]\nLongitude (+ for E) [-inf]\n", 0, 0},
      {"Auto init [1]\nUTC correction [-2]\nLatitude (+ for N) [59.5]\nLongitude (+ for E) [180.5]\n", 0, 0},
      {"Auto init [99999999999]\n", 0, 0},
      // 4096 bytes or more, even with good lines first.
      {good_own_info + std::string(4096 - good_own_info.size(), ' '), 0, 0},
  };
  for (const own_case& c : cases) {
    write_eme("own_info", c.text);
    own_info_state.store(c.state_on_entry);
    // Zeroed so that values left by the previous case cannot pass for values read in this one.
    own_station = own_station_record{0, 0, 0, 0};
    put_keys({' '});  // for the data-error screen
    read_own_info();
    EXPECT_EQ(own_info_state.load(), c.state) << c.text;
    if (c.state == 2) {
      // The one accepted case entered with state 1 is also the one whose file says "Auto init
      // [0]", so the expected value follows from the entry state.
      EXPECT_EQ(own_station.auto_init, c.state_on_entry == 1 ? 0 : 1);
      EXPECT_EQ(own_station.utc_correction, -2);
      EXPECT_FLOAT_EQ(own_station.latitude, 59.5f);
      EXPECT_FLOAT_EQ(own_station.longitude, 17.25f);
      // Longitude 17.25 + 180 = 197.25 gives J (9 x 20), 8 (8 x 2) and p (1.25 x 12 = 15);
      // latitude 59.5 + 90 = 149.5 gives O, 9 and m (0.5 x 24 = 12).
      EXPECT_STREQ(locator_text, "JO89pm");
    }
    // A case that reads well shows no screen and leaves its blank in the ring; it is dropped here
    // so that it cannot answer a later screen.
    key_ring_read.store(key_ring_write.load());
  }
  EXPECT_EQ(error_number.load(), 0);
}

TEST_F(OwnStation, AMissingFileIsNoOwnDataWithoutAScreen)
{
  // Starts from 2 so that the 0 below must come from the read itself.
  own_info_state.store(2);
  read_own_info();
  EXPECT_EQ(own_info_state.load(), 0);
}

TEST_F(OwnStation, TypedValuesAreLimitedAndBadTextChangesNothing)
{
  struct entry_case {
    int line;
    const char* text;
    own_station_record want;
  };
  // The last three values are nonzero, which tells a number out of range, stored as 0, from text
  // that is no finite number and leaves the field alone.
  const own_station_record start = {0, 3, 10.0f, 20.0f};
  // A locator sets both coordinates to the centre of its square. "jo59" lacks the last pair and is
  // taken as if it ended in "ll": longitude 10 + 11.5/12 = 10.958333, latitude 59 + 11.5/24 =
  // 59.479167. Characters after the sixth are ignored, as in "JO99dmXX".
  const entry_case cases[] = {
      {0, "5", {1, 3, 10.0f, 20.0f}},
      {0, "0", {0, 3, 10.0f, 20.0f}},
      {1, "-5", {0, -5, 10.0f, 20.0f}},
      {1, "24", {0, 0, 10.0f, 20.0f}},
      {1, "-24", {0, 0, 10.0f, 20.0f}},
      {1, "", {0, 3, 10.0f, 20.0f}},
      {1, "abc", {0, 3, 10.0f, 20.0f}},
      {2, "-45.5", {0, 3, -45.5f, 20.0f}},
      {2, "90.5", {0, 3, 0.0f, 20.0f}},
      {2, "nan", {0, 3, 10.0f, 20.0f}},
      {2, "inf", {0, 3, 10.0f, 20.0f}},
      {3, "-180", {0, 3, 10.0f, -180.0f}},
      {3, "181", {0, 3, 10.0f, 0.0f}},
      {3, "1e999", {0, 3, 10.0f, 20.0f}},
      {3, "-1e-999", {0, 3, 10.0f, 0.0f}},
      {2, " +12.5x", {0, 3, 12.5f, 20.0f}},
      {4, "jo59", {0, 3, 59.479167f, 10.958333f}},
      {4, "JO99dmXX", {0, 3, 59.520833f, 18.291667f}},
  };
  for (const entry_case& c : cases) {
    own_station = start;
    apply_own_station_entry(c.line, c.text);
    EXPECT_EQ(own_station.auto_init, c.want.auto_init) << c.line << " " << c.text;
    EXPECT_EQ(own_station.utc_correction, c.want.utc_correction) << c.line << " " << c.text;
    EXPECT_NEAR(own_station.latitude, c.want.latitude, 1e-4) << c.line << " " << c.text;
    EXPECT_NEAR(own_station.longitude, c.want.longitude, 1e-4) << c.line << " " << c.text;
  }
  own_station = start;
  apply_own_station_entry(2, "59.5");
  apply_own_station_entry(3, "17.25");
  EXPECT_STREQ(locator_text, "JO89pm");
}

TEST_F(OwnStation, KeyMEditsSavesOwnInfoAndRebuildsTheDatabase)
{
  // With the folder gone, the save has to create it before it can write either file.
  std::filesystem::remove_all(emedir);
  // No own data yet: straight to the edit screen.
  put_keys({'2'});
  put_text("59.5");
  put_keys({'3'});
  put_text("17.25");
  put_keys({'1'});
  put_text("nan");
  put_keys({'1'});
  put_text("-2");
  put_keys({'0'});
  put_text("7");
  put_keys({'9'});
  own_info_setup();
  EXPECT_EQ(error_number.load(), 0);
  EXPECT_EQ(read_eme("own_info"),
            "Auto init [1]\nUTC correction [-2]\nLatitude (+ for N) [59.500000]\n"
            "Longitude (+ for E) [17.250000]\n");
  EXPECT_EQ(read_eme("tarvik_dxdata"), "0\n0\n");
  // The state stays until the next start reads the file.
  EXPECT_EQ(own_info_state.load(), 0);
  read_own_info();
  EXPECT_EQ(own_info_state.load(), 2);

  // With own data: any key but M keeps them and writes nothing.
  write_eme("own_info", good_own_info);
  // The own_info text would be the same after a save, so the missing database is what shows
  // whether one took place.
  std::filesystem::remove(emedir + "tarvik_dxdata");
  put_keys({'K'});
  own_info_setup();
  EXPECT_FALSE(eme_exists("tarvik_dxdata"));
  // M goes to the edit screen; 9 saves.
  put_keys({'m', '9'});
  own_info_setup();
  EXPECT_EQ(read_eme("own_info"), good_own_info);
  EXPECT_EQ(read_eme("tarvik_dxdata"), "0\n0\n");
}

TEST_F(OwnStation, KillFlagEndsTheScreenAndNoFileIsWritten)
{
  std::thread screen([] { own_info_setup(); });
  // No key is queued, so the screen is given time to be waiting for one; the join below then
  // returns only if the flag ends that wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  kill_flag.store(1);
  screen.join();
  EXPECT_FALSE(eme_exists("own_info"));
  EXPECT_FALSE(eme_exists("tarvik_dxdata"));
}

}  // namespace
