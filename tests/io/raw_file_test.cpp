// Raw recordings: the header as written and read, the refusal of bad and
// truncated headers, the calibration blocks, key S and the append of the
// input path, and the stop against a write in progress.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>

#include "calibration/calibration_setup.h"
#include "calibration/correction_loading.h"
#include "frame/services.h"
#include "graphs/wide_graph.h"
#include "tests/io/io_fixture.h"

namespace {

// Checks raw recordings from both ends: bytes built by hand go to the reader, and files made by
// the recorder are compared byte for byte and opened again. This header is the start of the
// hand-built ones; header_bytes lays it out and read_header_of or a file on disk passes it to the
// code under test. The fixtures build on each other, RawFiles for opening and RawRecording for
// writing. Both work on global settings, so a recording has to be stopped before its file is
// measured.
raw_file_header sample_header()
{
  raw_file_header h{};
  h.marker = 1;
  h.start_time = 45296.5;
  h.frequency = 144.05;
  h.direction = -1;
  h.rx_input_mode = 4;
  h.rx_rf_channels = 2;
  h.rx_ad_channels = 4;
  h.rx_ad_speed = 96000;
  h.save_flags = 0;
  return h;
}

// The header's bytes as the format lays them out.
std::string header_bytes(const raw_file_header& h)
{
  // The layout adds up to 4 + 8 + 8 + 5 * 4 + 1 = 41 bytes, with the flags last at offset 40. The
  // first word is -1 whatever h.marker holds, so this helper gives only the form with a marker.
  std::string s;
  add32(s, uint32_t(-1));
  add_double(s, h.start_time);
  add_double(s, h.frequency);
  add32(s, uint32_t(h.direction));
  add32(s, uint32_t(h.rx_input_mode));
  add32(s, uint32_t(h.rx_rf_channels));
  add32(s, uint32_t(h.rx_ad_channels));
  add32(s, uint32_t(h.rx_ad_speed));
  s.push_back(char(h.save_flags));
  return s;
}

int read_header_of(const std::string& bytes, raw_file_header* h)
{
  // A buffer of size 0 is not accepted by every fmemopen, so empty input opens one byte, the
  // string's terminator, and the next line consumes it. The reader then starts at the end of the
  // data, as it would in an empty file.
  FILE* f = fmemopen(const_cast<char*>(bytes.data()), bytes.size() ? bytes.size() : 1, "rb");
  if (bytes.empty()) fgetc(f);
  int r = read_raw_file_header(f, h);
  fclose(f);
  return r;
}

// A calibration block: header, words, the same header (or tail).
std::string block(const std::vector<int32_t>& head, int64_t words, const std::vector<int32_t>* tail = nullptr)
{
  // The data words count 1, 8, 15 and so on; their values carry no meaning. With ten header words
  // the block takes 40 + 4 * words + 40 bytes. A separate tail lets a test make the two ends
  // disagree.
  std::string s;
  for (int32_t w : head) add32(s, uint32_t(w));
  for (int64_t i = 0; i < words; i++) add32(s, uint32_t(i * 7 + 1));
  for (int32_t w : tail ? *tail : head) add32(s, uint32_t(w));
  return s;
}

// The writer is compared with the independent layout of header_bytes before its bytes are read
// back; a field order wrong in both writer and reader would pass the round trip alone.
TEST(RawHeader, WrittenBytesFollowTheLayoutAndReadBack)
{
  raw_file_header h = sample_header();
  h.save_flags = 3;
  char buf[64] = {};
  FILE* f = fmemopen(buf, sizeof buf, "wb");
  ASSERT_TRUE(write_raw_file_header(f, &h));
  long n = ftell(f);
  fclose(f);
  ASSERT_EQ(n, raw_header_bytes);
  EXPECT_EQ(std::string(buf, size_t(n)), header_bytes(h));
  raw_file_header back;
  ASSERT_EQ(read_header_of(std::string(buf, size_t(n)), &back), 0);
  EXPECT_EQ(back.marker, 1);
  EXPECT_EQ(back.start_time, h.start_time);
  EXPECT_EQ(back.frequency, h.frequency);
  EXPECT_EQ(back.direction, -1);
  EXPECT_EQ(back.rx_input_mode, 4);
  EXPECT_EQ(back.rx_rf_channels, 2);
  EXPECT_EQ(back.rx_ad_channels, 4);
  EXPECT_EQ(back.rx_ad_speed, 96000);
  EXPECT_EQ(back.save_flags, 3);
}

// A first word other than -1 is already the input mode, so this form is 4 * 4 + 1 = 17 bytes long.
// Time and frequency then read as 0 and the direction as 1, which the test needs set by the reader
// because h starts uninitialised.
TEST(RawHeader, WithoutMarkerTheFileStartsWithTheInputMode)
{
  std::string s;
  for (uint32_t w : {1u, 1u, 1u, 192000u}) add32(s, w);
  s.push_back(1);
  raw_file_header h;
  ASSERT_EQ(read_header_of(s, &h), 0);
  EXPECT_EQ(h.marker, 0);
  EXPECT_EQ(h.start_time, 0);
  EXPECT_EQ(h.frequency, 0);
  EXPECT_EQ(h.direction, 1);
  EXPECT_EQ(h.rx_input_mode, 1);
  EXPECT_EQ(h.rx_ad_speed, 192000);
  EXPECT_EQ(h.save_flags, 1);
}

// One way to spoil a good header. A plain function pointer is enough since the lambdas below
// capture nothing.
struct BadHeader {
  const char* name;
  void (*change)(raw_file_header*);
};

class RawHeaderRefused : public ::testing::TestWithParam<BadHeader> {};

// The spoiled header keeps its full length, so a refusal can come only from the changed values and
// not from a short read.
TEST_P(RawHeaderRefused, IsRejected)
{
  raw_file_header h = sample_header();
  GetParam().change(&h);
  raw_file_header back;
  EXPECT_EQ(read_header_of(header_bytes(h), &back), 1);
}

// The sample has 2 RF and 4 A/D channels, and most cases change one field of it. The pairs rf3_ad3
// and rf0_ad0 change both counts to equal values, so the RF count itself has to be refused and not
// just its relation to the A/D count. The highest speed is tested one step above max_input_speed.
INSTANTIATE_TEST_SUITE_P(
    Fields, RawHeaderRefused,
    ::testing::Values(BadHeader{"direction0", [](raw_file_header* h) { h->direction = 0; }},
                      BadHeader{"direction2", [](raw_file_header* h) { h->direction = 2; }},
                      BadHeader{"mode128", [](raw_file_header* h) { h->rx_input_mode = 128; }},
                      BadHeader{"ad3_rf2", [](raw_file_header* h) { h->rx_ad_channels = 3; }},
                      BadHeader{"ad5", [](raw_file_header* h) { h->rx_ad_channels = 5; }},
                      BadHeader{"rf3_ad3",
                                [](raw_file_header* h) {
                                  h->rx_rf_channels = 3;
                                  h->rx_ad_channels = 3;
                                }},
                      BadHeader{"rf0_ad0",
                                [](raw_file_header* h) {
                                  h->rx_rf_channels = 0;
                                  h->rx_ad_channels = 0;
                                }},
                      BadHeader{"speed0", [](raw_file_header* h) { h->rx_ad_speed = 0; }},
                      BadHeader{"speed_negative", [](raw_file_header* h) { h->rx_ad_speed = -48000; }},
                      BadHeader{"speed_too_high",
                                [](raw_file_header* h) { h->rx_ad_speed = max_input_speed + 1; }},
                      // Numbers no receiver or clock gives reach integer conversions.
                      BadHeader{"start_nan", [](raw_file_header* h) { h->start_time = NAN; }},
                      BadHeader{"start_inf", [](raw_file_header* h) { h->start_time = -INFINITY; }},
                      BadHeader{"start_1e300", [](raw_file_header* h) { h->start_time = 1e300; }},
                      BadHeader{"freq_nan", [](raw_file_header* h) { h->frequency = NAN; }},
                      BadHeader{"freq_inf", [](raw_file_header* h) { h->frequency = INFINITY; }},
                      BadHeader{"freq_1e300", [](raw_file_header* h) { h->frequency = -1e300; }}),
    [](const auto& info) { return std::string(info.param.name); });

// Lengths 0 to 40 of the 41 bytes have to fail, including the one that lacks just the flags byte.
TEST(RawHeader, EveryTruncationIsRejected)
{
  std::string full = header_bytes(sample_header());
  for (size_t n = 0; n < full.size(); n++) {
    raw_file_header h;
    EXPECT_EQ(read_header_of(full.substr(0, n), &h), 1) << n << " bytes";
  }
  std::string plain;
  for (uint32_t w : {0u, 1u, 1u, 48000u}) add32(plain, w);
  plain.push_back(0);
  // Starts at 4 because with fewer bytes the first word is itself incomplete, which the loop above
  // covers. From 4 to 16 bytes the mode is known and a later field is missing.
  for (size_t n = 4; n < plain.size(); n++) {
    raw_file_header h;
    EXPECT_EQ(read_header_of(plain.substr(0, n), &h), 1) << n << " bytes without marker";
  }
}

struct RawFiles : IoFixture {
  // A recording file: a header with flags, then extra bytes.
  std::string recording(uint8_t flags, const std::string& extra, int rf = 1)
  {
    // A/D and RF counts are kept equal, so rf alone sets the channel layout. The flags announce
    // the calibration blocks that extra has to begin with: 1 for a filter block, 3 for a filter
    // block followed by an I/Q block.
    raw_file_header h = sample_header();
    h.rx_input_mode = 0;
    h.rx_rf_channels = rf;
    h.rx_ad_channels = rf;
    h.save_flags = flags;
    return header_bytes(h) + extra;
  }
};

// The blanks before the name are skipped. The file position has to stay right behind the header,
// since the block check and the sample reading go on from there.
TEST_F(RawFiles, OpeningTakesTheHeaderIntoTheInputSettings)
{
  raw_file_header h = sample_header();
  write_file("take.raw", header_bytes(h) + std::string(100, 'x'));
  ASSERT_EQ(open_raw_recording("  take.raw"), 0);
  EXPECT_EQ(file_input_state.load(), 2);
  EXPECT_EQ(ui.rx_input_mode, 4);
  EXPECT_EQ(ui.rx_rf_channels, 2);
  EXPECT_EQ(ui.rx_ad_channels, 4);
  EXPECT_EQ(ui.rx_ad_speed, 96000);
  EXPECT_EQ(fg.freq, 144.05);
  EXPECT_EQ(fg.direction, -1);
  EXPECT_EQ(passband_direction.load(), -1);
  EXPECT_EQ(recording_start, 45296.5);
  EXPECT_EQ(frequency_from_input.load(), 1);
  ASSERT_NE(raw_file, nullptr);
  EXPECT_EQ(ftello(raw_file), raw_header_bytes);
}

TEST_F(RawFiles, DamagedOrMissingFilesShowTheMessage)
{
  raw_file_header h = sample_header();
  h.rx_ad_channels = 3;
  write_file("bad.raw", header_bytes(h));
  // Cut inside the 41-byte header, after 30 bytes.
  write_file("short.raw", header_bytes(sample_header()).substr(0, 30));
  for (const char* name : {"bad.raw", "short.raw", "missing.raw"}) {
    // Cleared for each name, otherwise the message of the previous file would still satisfy
    // was_shown.
    screen_clear();
    int r = -1;
    run_answering([&] { r = open_raw_recording(name); });
    EXPECT_EQ(r, 1) << name;
    EXPECT_TRUE(was_shown(5, 4, "Can not open file (Corrupted?)")) << name;
    EXPECT_TRUE(was_shown(5, 5, name)) << name;
    EXPECT_EQ(raw_file, nullptr) << name;
  }
  screen_clear();
  int r = -1;
  // A name of blanks alone counts as no name and gets its own message, without an attempt to open
  // a file.
  run_answering([&] { r = open_raw_recording("   "); });
  EXPECT_EQ(r, 1);
  EXPECT_TRUE(was_shown(5, 4, "No file name given."));
}

// The filter block takes 40 + 96 + 40 = 176 bytes and the I/Q block 40 + 160 + 40 = 240. The check
// has to consume exactly these 416 bytes: one word more or less and the text behind them would not
// be read back whole.
TEST_F(RawFiles, CalibrationBlocksAreCheckedAndSkipped)
{
  std::vector<int32_t> filt = {3, 8, 0, 0, 0, 48000, 1, 0, 0, 0};  // 8 bins, 1 RF channel
  std::vector<int32_t> iq = {5, 4, 48000, 1, 0x3B5F0001, 0, 0, 0, 0, 0};
  std::string tail = "SAMPLES";
  write_file("both.raw", recording(3, block(filt, 8 * 3) + block(iq, 5 * 8) + tail));
  ASSERT_EQ(open_raw_recording("both.raw"), 0);
  // Zeroed first so that the 5 below can come only from the first word of the I/Q header; zeroed
  // again at the end because the value is global.
  iqcal_segments.store(0);
  EXPECT_EQ(check_raw_calibration_blocks(), 1);
  EXPECT_EQ(iqcal_segments.load(), 5);
  char rest[8] = {};
  EXPECT_EQ(fread(rest, 1, 7, raw_file), 7u);
  EXPECT_STREQ(rest, "SAMPLES");
  iqcal_segments.store(0);
}

// Each case turns the good block header into the bytes that follow the file header.
struct BadBlock {
  const char* name;
  std::string (*file)(const std::vector<int32_t>& good);
};

class RawBlocksCorrupted : public RawFiles, public ::testing::WithParamInterface<BadBlock> {};

// The file header is good in each case, so opening succeeds and the damage is found only by the
// separate block check, which returns 0 and shows the message.
TEST_P(RawBlocksCorrupted, AreReportedNeverRead)
{
  // Word 7 is 4 here, so the block holds 4 * 3 data words although word 1 says 8; with word 7 at
  // 0, as in the tests around this one, word 1 gives the count.
  std::vector<int32_t> good = {3, 8, 0, 0, 0, 48000, 1, 4, 0, 0};
  write_file("c.raw", recording(1, GetParam().file(good)));
  ASSERT_EQ(open_raw_recording("c.raw"), 0);
  int r = -1;
  run_answering([&] { r = check_raw_calibration_blocks(); });
  EXPECT_EQ(r, 0);
  EXPECT_TRUE(was_shown(1, 7, "ERROR. File corrupted"));
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, RawBlocksCorrupted,
    ::testing::Values(
        BadBlock{"trailer_differs",
                 [](const std::vector<int32_t>& g) {
                   // Both headers are well formed and differ in their last word only, so the
                   // comparison has to reach all ten words.
                   auto t = g;
                   t[9] = 1;
                   return block(g, 4 * 3, &t);
                 }},
        BadBlock{"rf_differs_from_header",
                 [](const std::vector<int32_t>& g) {
                   // The block agrees with itself, 2 RF channels and 5 words per bin, but
                   // recording() wrote 1 RF channel into the file header.
                   auto h = g;
                   h[6] = 2;
                   return block(h, 4 * 5);
                 }},
        BadBlock{"huge_count",
                 [](const std::vector<int32_t>& g) {
                   // 0x40000000 bins of 3 words are 12 * 2^30 bytes, exactly three times 2^32, so
                   // a size computed in 32 bits would wrap to 0 and look harmless. The file holds
                   // only 16 words.
                   auto h = g;
                   h[7] = 0x40000000;
                   return block(h, 16);
                 }},
        BadBlock{"negative_count",
                 [](const std::vector<int32_t>& g) {
                   // A negative count has to be refused before it becomes a size or a loop limit.
                   auto h = g;
                   h[7] = -5;
                   return block(h, 16);
                 }},
        BadBlock{"truncated", [](const std::vector<int32_t>& g) { return block(g, 4 * 3).substr(0, 70); }},
        BadBlock{"header_only", [](const std::vector<int32_t>& g) { return block(g, 0).substr(0, 40); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RawFiles, LargeGenuineFilterBlockIsReadInPieces)
{
  // Two RF channels of a 4096-bin correction: 4096 x 5 words, far more
  // than one scratch buffer.
  std::vector<int32_t> big = {12, 4096, 0, 4, 0, 48000, 2, 0, 0, 0};
  // The data is 20480 words or 81920 bytes. The single letter behind the trailer shows that the
  // pieces add up to the exact length.
  write_file("big.raw", recording(1, block(big, 4096 * 5) + "S", 2));
  ASSERT_EQ(open_raw_recording("big.raw"), 0);
  EXPECT_EQ(check_raw_calibration_blocks(), 1);
  EXPECT_EQ(fgetc(raw_file), 'S');
}

// ---- recording ------------------------------------------------------------

struct RawRecording : RawFiles {
  // The recorder writes its header from these globals, so they are set anew for each test, also
  // after one that opened a recording and took over its settings. With correction_flags at 0 no
  // calibration block is written.
  void SetUp() override
  {
    RawFiles::SetUp();
    ui.rx_input_mode = 4;
    ui.rx_rf_channels = 1;
    ui.rx_ad_channels = 2;
    ui.rx_ad_speed = 48000;
    fg.freq = 50.1;
    fg.direction = 1;
    correction_flags.store(0);
  }
  void TearDown() override
  {
    // Repeated here because a failed ASSERT leaves a test early, with the flag possibly still set.
    correction_flags.store(0);
    RawFiles::TearDown();
  }
  // Key S with a name typed.
  void start(const char* name)
  {
    // The keys are queued before the call, which takes the name from them. Folder and extension
    // are added by the recorder: take1 becomes take1.raw in the data folder. An empty name leaves
    // just the Enter key.
    type_keys(name);
    type_keys("\r");
    run_answering([] { toggle_raw_recording(); });
  }
};

// The full path of a recording: start, three blocks, stop, comparison of the bytes and opening as
// input.
TEST_F(RawRecording, HeaderBlocksAndSamplesAreWrittenAndReadBack)
{
  make_data_dir();
  int before = ms_of_day_utc(0) / 1000;
  start("take1");
  int after = ms_of_day_utc(0) / 1000;
  ASSERT_EQ(raw_recording_on.load(), 1);
  std::string samples;
  for (int b = 0; b < 3; b++) {
    // Each block has its own letter, so a lost, repeated or exchanged block shows in the
    // comparison. The file has 41 + 3 * 4096 = 12329 bytes.
    std::string blk(4096, char('a' + b));
    raw_recording_write(reinterpret_cast<const uint8_t*>(blk.data()), int(blk.size()));
    samples += blk;
  }
  // The same key function stops a running recording and asks for no name.
  toggle_raw_recording();
  EXPECT_EQ(raw_recording_on.load(), 0);
  std::string file = read_file(data_dir() + "take1.raw");
  ASSERT_EQ(file.size(), size_t(raw_header_bytes) + samples.size());
  EXPECT_EQ(file.substr(raw_header_bytes), samples);
  // Blocks after the stop go nowhere.
  raw_recording_write(reinterpret_cast<const uint8_t*>("zz"), 2);
  EXPECT_EQ(read_file(data_dir() + "take1.raw").size(), file.size());

  ASSERT_EQ(open_raw_recording((data_dir() + "take1.raw").c_str()), 0);
  // Seconds of the UTC day, not of a program clock.
  EXPECT_GE(recording_start, before);
  // The 1 is added because after is cut to whole seconds: a start at 45296.9 is later than an
  // after of 45296.
  EXPECT_LE(recording_start, after + 1);
  EXPECT_EQ(fg.freq, 50.1);
  EXPECT_EQ(fg.direction, 1);
  EXPECT_EQ(ui.rx_input_mode, 4);
  EXPECT_EQ(ui.rx_ad_channels, 2);
  EXPECT_EQ(raw_save_flags, 0);
}

// The letters of the running recordings stand in colour 14 near the wide
// graph's top right corner, 2 pixels below its top: "S" one character
// and 2 pixels left of its right edge, the audio recording's "W" one
// character further left; a blank replaces each at its stop.
TEST_F(RawRecording, LettersStandAtTheWideGraphsCorner)
{
  make_data_dir();
  // The graph's record and the audio format are globals that this test replaces, so they are put
  // back at the end.
  const wide_graph_record saved = wg;
  const int saved_channels = rx_da_channels, saved_bytes = rx_da_bytes;
  rx_da_channels = 1;
  rx_da_bytes = 2;
  wg.ytop = 200;
  wg.xright = 500;
  const int cw = text_grid.advance, lh = text_grid.line_height;
  // The box is one character wide and ends 2 pixels left of x = 500, starting 2 below y = 200.
  // With an advance of 8, S lies at x 490 to 497 and W at 482 to 489, so the two boxes share no
  // pixel.
  auto s_pixels = [&] { return pixels_in(14, 500 - cw - 2, 202, cw, lh); };
  auto w_pixels = [&] { return pixels_in(14, 500 - 2 * cw - 2, 202, cw, lh); };
  start("take2");
  ASSERT_EQ(raw_recording_on.load(), 1);
  EXPECT_GT(s_pixels(), 0);
  EXPECT_EQ(w_pixels(), 0);
  EXPECT_EQ(pixels_in(14, screen_width - 3 * cw, 0, 3 * cw, lh + 4), 0) << "not at the screen's corner";
  type_keys("tune\r");
  run_answering([] { toggle_audio_recording(0); });
  ASSERT_EQ(audio_recording_on.load(), 1);
  EXPECT_GT(w_pixels(), 0);
  EXPECT_GT(s_pixels(), 0);
  // The audio recording stops first, which shows that its blank covers W alone and leaves S
  // standing.
  toggle_audio_recording(0);
  EXPECT_EQ(w_pixels(), 0);
  EXPECT_GT(s_pixels(), 0);
  toggle_raw_recording();
  EXPECT_EQ(raw_recording_on.load(), 0);
  EXPECT_EQ(s_pixels(), 0);
  wg = saved;
  rx_da_channels = saved_channels;
  rx_da_bytes = saved_bytes;
}

TEST_F(RawRecording, EmptyNameRecordsNothingAndAMissingFolderIsMade)
{
  start("");
  EXPECT_EQ(raw_recording_on.load(), 0);
  start("x");  // no tarvik_data folder yet: it is made
  EXPECT_EQ(raw_recording_on.load(), 1);
  toggle_raw_recording();
  // Without blocks or flags the file is the header alone, so the header is on disk even when no
  // sample arrived.
  EXPECT_EQ(read_file(data_dir() + "x.raw").size(), size_t(raw_header_bytes));
  // A folder that cannot be made.
  std::system(("rm -rf '" + data_dir() + "'").c_str());
  // A plain file under the folder's name makes creating the folder fail for any user; removed
  // permissions would not stop root.
  write_file(dir + "/tarvik_data", "a file in its place");
  start("y");
  EXPECT_EQ(raw_recording_on.load(), 0);
  EXPECT_TRUE(was_shown(0, 3, "Could not create file!!", 10));
  EXPECT_TRUE(was_shown(0, 5, "Make sure directory exists !!", 10));
  unlink((dir + "/tarvik_data").c_str());
}

TEST_F(RawRecording, NothingStartsWhileAWavFileIsPlayed)
{
  make_data_dir();
  wav_input = 1;
  file_input_state.store(2);
  type_keys("w\r");
  toggle_raw_recording();
  EXPECT_EQ(raw_recording_on.load(), 0);
  // The typed keys still being in the ring shows that the call returned before it asked for a
  // name. They are flushed so that no later name box takes them.
  EXPECT_NE(key_ring_read.load(), key_ring_write.load()) << "no name was asked for";
  flush_keyboard();
}

// The name of the recording being played, typed at S or W (or another
// name of the same file), is refused with a message: the file stays.
TEST_F(RawRecording, TheRecordingBeingPlayedIsNeverWrittenOver)
{
  make_data_dir();
  start("take1");
  ASSERT_EQ(raw_recording_on.load(), 1);
  std::string blk(4096, 'p');
  raw_recording_write(reinterpret_cast<const uint8_t*>(blk.data()), int(blk.size()));
  toggle_raw_recording();
  const std::string played = data_dir() + "take1.raw";
  // Kept to compare contents later: opening for writing would cut the file to nothing even if no
  // block followed.
  const std::string before = read_file(played);
  // The link gives the same file a second name, so comparing names would not be enough to protect
  // it.
  ASSERT_EQ(symlink(played.c_str(), (data_dir() + "other.raw").c_str()), 0);
  ASSERT_EQ(open_raw_recording(played.c_str()), 0);
  for (const char* name : {"take1", "other"}) {
    start(name);
    EXPECT_EQ(raw_recording_on.load(), 0) << name;
    EXPECT_TRUE(was_shown(0, 3, "This file is being played!!", 10)) << name;
    EXPECT_EQ(read_file(played), before) << name;
  }
  // The audio recording's W with the played file's name.
  ASSERT_EQ(symlink(played.c_str(), (data_dir() + "tune.wav").c_str()), 0);
  type_keys("tune\r");
  run_answering([] { toggle_audio_recording(0); });
  EXPECT_NE(audio_recording_on.load(), 1);
  EXPECT_TRUE(was_shown(0, 2, "This file is being played!!", 10));
  EXPECT_EQ(read_file(played), before);
  close_input_recording();
  // Once nothing is played the name is free again.
  start("take1");
  EXPECT_EQ(raw_recording_on.load(), 1);
  toggle_raw_recording();
}

// With correction_flags set and no dsp_wcw_corr file present, the block comes from the arrays in
// memory: 2 floats of correction and 1 of desired response for each of the 16 bins.
TEST_F(RawRecording, InstalledFilterWithoutItsFileIsBuiltFromMemory)
{
  make_data_dir();
  constexpr int size = 16;
  std::vector<float> corr(size * 2), desired(size);
  for (int i = 0; i < size * 2; i++) corr[size_t(i)] = 0.5f + float(i);
  for (int i = 0; i < size; i++) desired[size_t(i)] = 1.0f - 0.01f * float(i);
  float* old_corr = fft1_filtercorr;
  float* old_desired = fft1_desired;
  int old_size = fft1_size, old_n = fft1_n;
  fft1_filtercorr = corr.data();
  fft1_desired = desired.data();
  fft1_size = size;
  fft1_n = 4;
  correction_flags.store(1);
  start("cal");
  // The globals are restored before the first assertion. A failed ASSERT returns at once, and the
  // pointers would be left on vectors that no longer exist.
  fft1_filtercorr = old_corr;
  fft1_desired = old_desired;
  fft1_size = old_size;
  fft1_n = old_n;
  ASSERT_EQ(raw_recording_on.load(), 1);
  close_raw_recording();
  std::string file = read_file(data_dir() + "cal.raw");
  // That is 41 + 80 + 4 * 16 * 3 = 313 bytes: file header, both block headers and 48 floats.
  ASSERT_EQ(file.size(), size_t(raw_header_bytes + 80 + 4 * size * 3));
  EXPECT_EQ(uint8_t(file[40]), raw_filter_block);
  std::vector<uint32_t> head = {4, 16, 0, 4, uint32_t(genparm.first_forward_fft_version), 48000, 1, 0, 0, 0};
  for (int i = 0; i < 10; i++) {
    // The head stands at offset 41 and again in the last 40 bytes, from offset 273. The reader
    // compares the two, so they have to be equal word for word.
    EXPECT_EQ(field32(file, size_t(raw_header_bytes + 4 * i)), head[size_t(i)]) << i;
    EXPECT_EQ(field32(file, file.size() - 40 + size_t(4 * i)), head[size_t(i)]) << i;
  }
  float first;
  uint32_t u = field32(file, raw_header_bytes + 40);
  // The bits are copied, not converted, because the block stores floats as raw 32-bit words.
  memcpy(&first, &u, 4);
  EXPECT_EQ(first, 0.5f);
  ASSERT_EQ(open_raw_recording((data_dir() + "cal.raw").c_str()), 0);
  EXPECT_EQ(check_raw_calibration_blocks(), 1);
}

// The file's data words are the counting pattern of block(), which no correction in memory would
// give, so equality proves a copy.
TEST_F(RawRecording, CorrectionFileIsCopiedAsItStands)
{
  make_data_dir();
  std::vector<int32_t> filt = {3, 8, 0, 4, 0, 48000, 1, 0, 0, 0};
  std::string corr = block(filt, 8 * 3);
  write_file("dsp_wcw_corr", corr);
  correction_flags.store(1);
  start("copy");
  close_raw_recording();
  std::string file = read_file(data_dir() + "copy.raw");
  EXPECT_EQ(file.substr(raw_header_bytes), corr);
}

// A correction file that cannot be read whole gives no recording with a
// short calibration block.
TEST_F(RawRecording, AnUnreadableCorrectionFileIsAFailedStart)
{
  make_data_dir();
  ASSERT_EQ(mkdir("dsp_wcw_corr", 0700), 0);  // opens, but every read fails
  correction_flags.store(1);
  start("unread");
  EXPECT_EQ(raw_recording_on.load(), 0);
  EXPECT_TRUE(was_shown(0, 3, "Could not create file!!", 10));
  // An empty directory is left under the correction file's name and has to go, since it is looked
  // up in the current directory.
  rmdir("dsp_wcw_corr");
}

// Stopped by the program's exit during a block write: the stop waits for
// that block and closes the file with everything written.
TEST_F(RawRecording, AStopAtTheExitClosesTheFileWithItsBlocks)
{
  make_data_dir();
  start("atexit");
  ASSERT_EQ(raw_recording_on.load(), 1);
  std::string blk(100, 'x');
  raw_recording_write(reinterpret_cast<const uint8_t*>(blk.data()), 100);
  // The flag is set by hand to stand for a block write that is under way. The thread clears it
  // after 50 ms, and the stop has to wait for that even with kill_flag set.
  raw_write_busy.store(1);
  kill_flag.store(1);
  std::thread writer([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    raw_write_busy.store(0);
  });
  close_raw_recording();
  writer.join();
  // Both flags are global; this one is cleared only after the stop has run under it.
  kill_flag.store(0);
  EXPECT_EQ(read_file(data_dir() + "atexit.raw").size(), size_t(raw_header_bytes + 100));
}

TEST_F(RawRecording, StopWaitsForTheWriteInProgress)
{
  make_data_dir();
  // The stop meets the writer at a different point each time, so the race is repeated twenty
  // times, each with a file of its own.
  for (int round = 0; round < 20; round++) {
    std::string name = "race" + std::to_string(round);
    start(name.c_str());
    // This has to come before the thread is created: an early return past a joinable std::thread
    // would end the program.
    ASSERT_EQ(raw_recording_on.load(), 1);
    std::atomic<bool> go{true};
    std::atomic<int> calls{0};
    std::thread writer([&] {
      std::string blk(65536, 'q');
      while (go) {
        raw_recording_write(reinterpret_cast<const uint8_t*>(blk.data()), int(blk.size()));
        calls++;
      }
    });
    while (calls.load() < 3) std::this_thread::yield();
    // The writer keeps calling throughout, so the stop has to let a block in progress finish and
    // turn away those that come later. The size is taken right after it and again after the thread
    // has ended.
    close_raw_recording();
    size_t at_stop = read_file(data_dir() + name + ".raw").size();
    while (calls.load() < 10) std::this_thread::yield();
    go = false;
    writer.join();
    size_t later = read_file(data_dir() + name + ".raw").size();
    EXPECT_EQ(later, at_stop) << "written after the stop";
    // Behind the 41 header bytes only whole blocks may stand; a remainder would mean that the file
    // was closed in the middle of one.
    EXPECT_EQ((later - raw_header_bytes) % 65536, 0u) << "a block cut short";
  }
}

TEST_F(RawRecording, ShortWriteStopsTheRecordingFromTheWriter)
{
  make_data_dir();
  start("full");
  ASSERT_EQ(raw_recording_on.load(), 1);
  // Set after the start so that the header gets through. Three blocks end at 41 + 3 * 32768 =
  // 98345 bytes; the fourth would pass 100000 and comes up short, well within the loop's eight
  // tries.
  file_size_limit limit(100000);
  ASSERT_TRUE(limit.set);
  std::string blk(32768, 'f');
  // Keys a name box would take, were one opened.
  type_keys("again\r");
  std::thread writer([&] {
    for (int i = 0; i < 8 && raw_recording_on.load() == 1; i++) {
      int n = raw_recording_write(reinterpret_cast<const uint8_t*>(blk.data()), int(blk.size()));
      // As the input path does after a short write.
      if (n < int(blk.size())) toggle_raw_recording();
    }
  });
  // The writer stops the recording from its own thread, so its end is awaited before the limit is
  // lifted and the state is read.
  writer.join();
  limit.lift();
  EXPECT_EQ(raw_recording_on.load(), 0);
  EXPECT_NE(key_ring_read.load(), key_ring_write.load()) << "the stop asked for a new name";
  flush_keyboard();
}

}  // namespace
