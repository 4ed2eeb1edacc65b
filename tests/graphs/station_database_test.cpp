// The station lists of each format, their merge into tarvik_dxdata, the
// report of far positions and the moon window's reading of the file.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "eme_fixture.h"

namespace {

using StationLists = EmeFolder;

constexpr float M = missing_coordinate;

// One record of eme.dta: the text from byte 0 and the position text from
// byte 166, blanks elsewhere.
std::string eme_record(const std::string& head, const std::string& position)
{
  std::string r(277, ' ');
  r.replace(0, head.size(), head);
  r.replace(166, position.size(), position);
  return r;
}

// The reader given exactly the bytes of the text, so that a read past
// them is caught.
template <class F>
int read_exact(F reader, const std::string& text)
{
  char* data = static_cast<char*>(malloc(text.size() + 1));
  memcpy(data, text.data(), text.size());
  int r = reader(data, int(text.size()));
  free(data);
  return r;
}

struct list_station {
  const char* call;
  float latitude, longitude_west;
};

void expect_stations(StationLists* t, const std::vector<list_station>& want)
{
  ASSERT_EQ(station_count, int(want.size()));
  for (const list_station& w : want) {
    const station_record* r = t->find(w.call);
    ASSERT_NE(r, nullptr) << w.call;
    EXPECT_NEAR(r->latitude, w.latitude, 1e-4) << w.call;
    EXPECT_NEAR(r->longitude_west, w.longitude_west, 1e-4) << w.call;
  }
}

TEST_F(StationLists, EmeRecordsTakeTheirCallsAndHemispheresWithinTheirOwnRecord)
{
  start_table();
  const std::string data = eme_record("OH2XX (Finland)", "60.20N  24.90E") +
                           eme_record("W1ABCdef", "42.00n  71.00w") + eme_record("VK2ZZ", "33.87S 151.21E") +
                           eme_record("NOHEMI", "60.20   24.90E") + eme_record("NOSIDE", "60.20N  24.90 ") +
                           eme_record("(QRZ)", "10.00N  10.00W") + eme_record("BADNUM", "nanN    10.00W") +
                           eme_record("FARLAT", "95.00N  10.00W") +
                           eme_record("K1EDGE", "1.5N" + std::string(6, ' ') + "2.5E") +
                           // A record of blanks at the very end of the data.
                           eme_record("LAST1", "") + std::string(100, '7');
  EXPECT_EQ(read_exact(read_eme_dta, data), 1);
  expect_stations(this, {{"OH2XX", 60.2f, -24.9f},
                         {"W1ABC", 42.0f, 71.0f},
                         {"VK2ZZ", -33.87f, -151.21f},
                         {"NOHEMI", M, M},
                         {"NOSIDE", M, M},
                         {"", 10.0f, 10.0f},
                         {"BADNUM", M, M},
                         {"FARLAT", M, M},
                         {"K1EDGE", 1.5f, -2.5f},
                         {"LAST1", M, M}});
}

TEST_F(StationLists, EmeListEndsAtABackslashRecord)
{
  start_table();
  const std::string data =
      eme_record("G3AAA", "51.00N  1.00W") + eme_record("\\end", "") + eme_record("G4BBB", "52.00N  2.00W");
  EXPECT_EQ(read_exact(read_eme_dta, data), 1);
  expect_stations(this, {{"G3AAA", 51.0f, 1.0f}});
}

TEST_F(StationLists, DirSkdFieldsEmptyFieldsZerosAndTheEndOfTheFile)
{
  struct dir_case {
    const char* text;
    std::vector<list_station> want;
  };
  const dir_case cases[] = {
      {"SM5BSZ,59.33N,18.07E,rest,of,line\r\nVK2AB,33.87S,151.21e,\n",
       {{"SM5BSZ", 59.33f, -18.07f}, {"VK2AB", -33.87f, -151.21f}}},
      {"K1AB,,71.25W,\n", {{"K1AB", M, 71.25f}}},
      {"K1AB,42.5N,,\n", {{"K1AB", 42.5f, M}}},
      {"Z0ZZ,0.0N,0.0E,\n", {{"Z0ZZ", M, M}}},
      {"X1X,12.0,13.0E,\n", {{"X1X", M, -13.0f}}},
      // The end of the file inside the longitude field drops the line.
      {"A1A,1.0N,2.0E,\nB1B,1.0N,2.0E", {{"A1A", 1.0f, -2.0f}}},
      {"A1A,1.0N,", {}},
      {",1.0N,2.0E,\nB1B,2.0N,2.0E,\n", {}},
      {"A1A,1.0N,2.0E,", {{"A1A", 1.0f, -2.0f}}},
  };
  for (const dir_case& c : cases) {
    start_table();
    EXPECT_EQ(read_exact(read_dir_skd, c.text), 1) << c.text;
    expect_stations(this, c.want);
  }
}

TEST_F(StationLists, Call3CommentsEndMarkAndLocators)
{
  start_table();
  const std::string text =
      "/ comment\r\n/ another\nPA0ABC,JO22ab,1296,x\nN0LOC,,\nN1BLK,      ,\nDL4XX,jo62,\n"
      "/X1,JO22aa,\nZZZZZZ,JJ00aa,\nAFTER,JO22aa,\n";
  EXPECT_EQ(read_exact(read_call3, text), 1);
  expect_stations(this, {{"PA0ABC", 52.0625f, -4.041667f},
                         {"N0LOC", M, M},
                         {"N1BLK", M, M},
                         {"DL4XX", 52.479167f, -12.958333f},
                         {"/X1", 52.020833f, -4.041667f}});
}

TEST_F(StationLists, AllcallsGivesCallsWithoutPositions)
{
  start_table();
  EXPECT_EQ(read_exact(read_allcalls, "K1AAA\nOH2XX\r\n\r\nSM5BSZ"), 1);
  expect_stations(this, {{"K1AAA", M, M}, {"OH2XX", M, M}, {"SM5BSZ", M, M}});
  start_table();
  EXPECT_EQ(read_exact(read_allcalls, "\nK1AAA\n"), 1);
  EXPECT_EQ(station_count, 0);
}

// The rebuild with one list of each format.
TEST_F(StationLists, RebuildMergesSortsAndReportsFarPositions)
{
  write_eme("allcalls.dta", "SM5BSZ\nK1AAA\r\nDL1AAA\n");
  write_eme("eme.dta", eme_record("OK1AAA", "52.30N  14.00E") + eme_record("DL1AAA", "50.80N  10.00E") +
                           eme_record("KH6XX", "20.00N  179.90E"));
  // Lower case: lists may come from a system that ignores case.
  write_eme("dir.skd",
            "SM5BSZ,59.33N,18.07E,\nOK1AAA,50.00N,14.00E,\nDL1AAA,50.00N,10.00E,\n"
            "DL1AAA,50.20N,10.00E,\nKH6XX,20.00N,179.90W,\n");
  write_eme("call3.txt", "/c\nK1AAA,,\nN0LOC,,\nPA0ABC,JO22ab,\n");
  write_eme("tarvik_dxdata", "old");
  EXPECT_EQ(rebuild_station_database(), 1);
  EXPECT_EQ(error_number.load(), 0);
  EXPECT_EQ(station_table, nullptr);
  // Sorted by call; the running mean of DL1AAA (50.8, 50.0, then 50.2);
  // KH6XX stays beside the 180 degree meridian; missing positions 1000.
  EXPECT_EQ(read_eme("tarvik_dxdata"),
            "7\n"
            "DL1AAA        50.30 -10.00\n"
            "K1AAA         1000.00 1000.00\n"
            "KH6XX         20.00 -180.00\n"
            "N0LOC         1000.00 1000.00\n"
            "OK1AAA        51.15 -14.00\n"
            "PA0ABC        52.06 -4.04\n"
            "SM5BSZ        59.33 -18.07\n"
            "7\n");
  // 255 km apart is reported, 89 and 22 km are not; the call is written
  // as its 12 bytes.
  EXPECT_EQ(read_eme("location_errors.txt"),
            "OK1AAA       255 km   lon -14.00 lat 52.30          [lon -14.00 lat 50.00]\n");
}

// A damaged eme.dta record with a line end among its call bytes: the
// database written from it still reads back, one station a line.
TEST_F(StationLists, ADatabaseBuiltFromADamagedEmeRecordReadsBack)
{
  write_eme("eme.dta", eme_record("K1\nAB", "42.00N  71.00W") + eme_record("G3\rCD", "51.00N  1.00W") +
                           eme_record("OK1AAA", "52.30N  14.00E"));
  ASSERT_EQ(rebuild_station_database(), 1);
  ASSERT_EQ(error_number.load(), 0);
  ASSERT_EQ(read_station_file(), 1);
  expect_stations(this, {{"G3", 51.0f, 1.0f}, {"K1", 42.0f, 71.0f}, {"OK1AAA", 52.3f, -14.0f}});
  free_station_table();
}

TEST_F(StationLists, ARebuildWithoutListsWritesAnEmptyDatabaseAndCreatesTheFolder)
{
  std::filesystem::remove_all(emedir);
  EXPECT_EQ(rebuild_station_database(), 1);
  EXPECT_EQ(read_eme("tarvik_dxdata"), "0\n0\n");
  EXPECT_FALSE(eme_exists("location_errors.txt"));
}

TEST_F(StationLists, DamagedListsStopTheRebuildAndKeepTheOldDatabase)
{
  struct damage_case {
    const char* file;
    std::string text;
    int error;
  };
  const damage_case cases[] = {
      {"allcalls.dta", "K1AAA\nK1ABCDEFGHIJ\n", 1122},
      {"dir.skd", "TOOLONGCALL12,1N,1E,\n", 1124},
      {"dir.skd", "A1A,1.000000000N,1E,\n", 1124},
      // Without the comma after the longitude the field runs on.
      {"dir.skd", "A1A,10.0N,20.00E\nB1B,11.0N,21.0E,\n", 1124},
      {"CALL3.TXT", "K1ABCDEFGHIJ,JO22aa,\n", 1230},
      {"CALL3.TXT", "K1ABC,JO22aaa,\n", 1230},
      // A line without its commas: the call would hold the line end.
      {"dir.skd", "A1A\nB1B,11.0N,21.0E,\n", 1124},
      {"dir.skd", "A1A\r\nB1B,11.0N,21.0E,\n", 1124},
      {"CALL3.TXT", "K1ABC\nW2XYZ,JO22aa,\n", 1230},
  };
  for (const damage_case& c : cases) {
    write_eme("tarvik_dxdata", "old");
    write_eme(c.file, c.text);
    put_keys({' '});  // for the message screen of CALL3.TXT
    EXPECT_EQ(rebuild_station_database(), 0) << c.text;
    EXPECT_EQ(error_number.load(), c.error) << c.text;
    EXPECT_EQ(read_eme("tarvik_dxdata"), "old") << c.text;
    EXPECT_EQ(station_table, nullptr);
    std::filesystem::remove(emedir + c.file);
    error_number.store(0);
    key_ring_read.store(key_ring_write.load());
  }
}

TEST_F(StationLists, MoreThan9999StationsIsFatal)
{
  std::string text;
  char call[16];
  for (int i = 0; i < 10000; i++) {
    snprintf(call, sizeof call, "C%05d\n", i);
    text += call;
  }
  write_eme("allcalls.dta", text);
  EXPECT_EQ(rebuild_station_database(), 0);
  EXPECT_EQ(error_number.load(), 1123);
  EXPECT_FALSE(eme_exists("tarvik_dxdata"));
}

// ---- the moon window's reading of tarvik_dxdata ---------------------------------

TEST_F(StationLists, TheDatabaseIsReadWithItsCountAndDamagedFilesAreRejected)
{
  struct file_case {
    std::string text;
    int error;  // 0: read
    int count;
  };
  const file_case cases[] = {
      {"2\nAAA           1.00 2.00\nBBB           -3.50 -4.25\n2\n", 0, 2},
      {"2\r\nAAA           1.00 2.00\r\nBBB           -3.50 -4.25\r\n2\r\n", 0, 2},
      {"0\n0\n", 0, 0},
      {"-1\n", 1131, 0},
      {"abc\n", 1131, 0},
      {"10001\n", 1131, 0},
      {"", 1131, 0},
      {"\n", 1131, 0},
      {"2", 1131, 0},
      {"1\nAAA 1.0 2.0\n", 1131, 0},
      {"1\nAAAAAAAAAAAA  1.00\n", 1131, 0},
      {"1\nAAAAAAAAAAAA  nan 1.00\n", 1131, 0},
      {"1\nAAAAAAAAAAAA  1.00 2.00", 1131, 0},
      {"1\nAAAAAAAAAAAA  1.00 " + std::string(70, '2') + "\n", 1131, 0},
      {std::string(80, '1') + "\n", 1131, 0},
      // Coordinates beyond what a line of the file can be written with.
      {"1\nAAAAAAAAAAAA  1e30 2.00\n1\n", 1131, 0},
      {"1\nAAAAAAAAAAAA  1.00 -3.4e38\n1\n", 1131, 0},
      {"1\nAAAAAAAAAAAA  1000.00 1000.00\n1\n", 0, 1},
  };
  for (const file_case& c : cases) {
    write_eme("tarvik_dxdata", c.text);
    EXPECT_EQ(read_station_file(), c.error == 0 ? 1 : 0) << c.text;
    EXPECT_EQ(error_number.load(), c.error) << c.text;
    EXPECT_EQ(station_count, c.count) << c.text;
    if (c.error == 0) {
      EXPECT_NE(station_table, nullptr);
    }
    if (c.count == 2) {
      EXPECT_EQ(call_of(station_table[1]), padded("BBB"));
      EXPECT_FLOAT_EQ(station_table[1].latitude, -3.5f);
      EXPECT_FLOAT_EQ(station_table[1].longitude_west, -4.25f);
    }
    free_station_table();
    error_number.store(0);
  }
}

TEST_F(StationLists, AMissingDatabaseOrATableLeftFromBeforeIsFatal)
{
  EXPECT_EQ(read_station_file(), 0);
  EXPECT_EQ(error_number.load(), 1130);
  error_number.store(0);
  write_eme("tarvik_dxdata", "0\n0\n");
  ASSERT_EQ(read_station_file(), 1);
  EXPECT_EQ(read_station_file(), 0);
  EXPECT_EQ(error_number.load(), 81975);
}

TEST_F(StationLists, WrittenDatabaseReadsBack)
{
  start_table();
  const std::string data = eme_record("OH2XX", "60.25N  24.75E") + eme_record("ZL1AA", "36.85S 174.75E");
  ASSERT_EQ(read_exact(read_eme_dta, data), 1);
  ASSERT_EQ(sort_station_table(), 1);
  ASSERT_EQ(write_station_file(), 1);
  free_station_table();
  ASSERT_EQ(read_station_file(), 1);
  expect_stations(this, {{"OH2XX", 60.25f, -24.75f}, {"ZL1AA", -36.85f, -174.75f}});
}

}  // namespace

namespace {

// The text a row of the screen holds from column 0, compared with the
// text drawn afresh there.
bool row_shows(int row, const std::string& text)
{
  const int w = int(text.size() + 2) * text_grid.advance, h = text_grid.line_height, y = row * h;
  std::vector<uint8_t> seen(size_t(w) * size_t(h)), want(seen.size());
  get_box(0, y, w, h, seen.data());
  fill_box(0, y, w, h, 0);
  set_text_color(7);
  show_text_at_cell(0, row, text.c_str());
  get_box(0, y, w, h, want.data());
  put_box(0, y, w, h, seen.data());
  return seen == want;
}

TEST_F(StationLists, ACall3LocatorTooLongShowsTheFirstEightCharactersOfTheField)
{
  write_eme("CALL3.TXT", "K1ABC,JO22aaaaa,\n");
  put_keys({' '});
  EXPECT_EQ(rebuild_station_database(), 0);
  EXPECT_EQ(error_number.load(), 1230);
  EXPECT_TRUE(row_shows(2, "field too long"));
  EXPECT_TRUE(row_shows(4, "JO22aaaa"));
  error_number.store(0);
}

}  // namespace
