// Correction files written in the stored format: a usable file is
// installed and changes the first FFT's bins; anything the checks refuse
// gives the flat defaults with the warning; the fatal cases stop the run;
// the blocks of a recording and the data of the network link go through
// the same checks.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <complex>
#include <cstring>
#include <string>
#include <vector>

#include "../rxchain/rx_settings.h"
#include "calibration/calibration_setup.h"
#include "calibration/correction_loading.h"
#include "frame/fonts/fonts.h"
#include "frame/screen.h"
#include "frame/threads.h"
#include "graphs/graph_setup.h"
#include "graphs/wide_graph.h"
#include "rxchain/first_fft.h"
#include "rxchain/first_fft_power.h"

namespace {

using cf = std::complex<float>;

// The stored layout in three parts: ten header words (40 bytes), the float tables, and a trailer
// that repeats the header. Tests damage one part at a time before it is turned into bytes.
struct file_image {
  std::vector<int32_t> header;
  std::vector<float> data;
  std::vector<int32_t> trailer;
};

// Joins the parts without padding in the host's byte order. A per-bin file of N bins for one
// channel comes to 40 + 8N + 4N + 40 = 80 + 12N bytes.
std::string bytes_of(const file_image& f)
{
  std::string s;
  auto add = [&](const void* p, size_t n) { s.append(static_cast<const char*>(p), n); };
  add(f.header.data(), f.header.size() * 4);
  add(f.data.data(), f.data.size() * 4);
  add(f.trailer.data(), f.trailer.size() * 4);
  return s;
}

// The name is relative, so the file lands in the temporary directory that SetUp made current. A
// failed ASSERT leaves just this helper, not the test that called it.
void write_bytes(const char* name, const std::string& s)
{
  FILE* f = fopen(name, "wb");
  ASSERT_NE(f, nullptr);
  fwrite(s.data(), 1, s.size(), f);
  fclose(f);
}

// Runs each test in its own empty directory, because the loaders are given no path and find their
// files by relative name. The settings, buffers and flags are globals that outlive a test, so
// TearDown puts them back.
struct correction_fixture : ::testing::Test {
  // Has to be a writable array: mkdtemp replaces the six X characters in place, and TearDown needs
  // the resulting name for rmdir.
  char dir[64] = "/tmp/tvk_corrXXXXXX";
  char old_dir[512] = "";
  void SetUp() override
  {
    ASSERT_NE(getcwd(old_dir, sizeof old_dir), nullptr);
    ASSERT_NE(mkdtemp(dir), nullptr);
    ASSERT_EQ(chdir(dir), 0);
    set_rx_test_settings();
    ASSERT_TRUE(set_screen_size(800, 600));
    build_palette();
    select_font(1);
    // The transform settings must be in place before start_run, which computes the sizes from
    // them.
    genparm.first_fft_window = 0;
    genparm.first_fft_storage_time = 2;
    genparm.first_fft_amplitude = 1000;
    mode_index = 1;  // par_cw: dsp_cw_corr, dsp_cw_iqcorr
    set_rx_input(48000, 1, 1);
  }
  void TearDown() override
  {
    free_receive_buffers();
    // Either file may not exist, in which case unlink simply fails. Both have to be gone before
    // rmdir, which removes empty directories only.
    unlink("dsp_cw_corr");
    unlink("dsp_cw_iqcorr");
    EXPECT_EQ(chdir(old_dir), 0);
    rmdir(dir);
    error_number = 0;
    file_input_state = 0;
    raw_file = nullptr;
    raw_save_flags = 0;
    ui.newcomer_mode = 0;
    correction_flags = 0;
  }
  // Sizes come first, as the buffers are allocated from them. The screen and the flags are cleared
  // last, so that a warning pixel or an installed bit found later comes from the load under test.
  // A loop that calls this again must free the buffers and reset error_number in between.
  void start_run()
  {
    ASSERT_EQ(compute_receive_sizes(), receive_sizes_done);
    allocate_receive_buffers(1);
    ASSERT_NE(receive_block_handle, nullptr);
    ASSERT_EQ(error_number.load(), 0);
    std::memset(screen_buffer, 0, size_t(screen_bytes));
    correction_flags = 0;
  }
  int R() const { return ui.rx_rf_channels; }
  // A per-bin filter file of `bins` records of value v and desired 1.
  file_image per_bin_file(int bins, cf v) const
  {
    // Finds the log2 stored in word 0: 1024 bins give n = 10.
    int n = 0;
    while ((1 << n) < bins) n++;
    file_image f;
    // Word 0 is the log2 of the bin count in word 1. Word 7 is zero here, which sets this layout
    // apart from a time-domain response. Mode, rate and channel count are those of the current
    // run, so set_rx_input must come before this call.
    f.header = {n, bins, 1, ui.rx_input_mode, 0, ui.rx_ad_speed, R(), 0, 0, 0};
    // The channels of one bin lie side by side, each as a real and an imaginary float. The desired
    // curve follows after the last bin, one value per bin shared by the channels.
    for (int b = 0; b < bins; b++)
      for (int c = 0; c < R(); c++) {
        f.data.push_back(v.real());
        f.data.push_back(v.imag());
      }
    for (int b = 0; b < bins; b++) f.data.push_back(1.0f);
    // A copy, not a link: a test that changes a header word afterwards must copy the header again,
    // or the trailer no longer matches and the load ends in error 1052.
    f.trailer = f.header;
    return f;
  }
  // A time-domain filter file: an impulse of value v at time 0.
  file_image response_file(int points, cf v) const
  {
    file_image f;
    // The two bin words are zero and word 7 holds the number of points, the reverse of the per-bin
    // layout.
    f.header = {0, 0, 1, ui.rx_input_mode, 0, ui.rx_ad_speed, R(), points, 0, 0};
    // An impulse at time 0 has the same value v at every frequency, so this file should install
    // the same flat correction as per_bin_file with the same v.
    for (int t = 0; t < points; t++)
      for (int c = 0; c < R(); c++) {
        f.data.push_back(t == 0 ? v.real() : 0);
        f.data.push_back(t == 0 ? v.imag() : 0);
      }
    for (int t = 0; t < points; t++) f.data.push_back(1.0f);
    f.trailer = f.header;
    return f;
  }
  cf correction(int bin, int channel = 0) const
  {
    // The table is interleaved by bin, then channel, then real and imaginary part. With two
    // channels, bin 5 of channel 1 starts at float 2 * 2 * 5 + 2 = 22.
    return {fft1_filtercorr[2 * R() * bin + 2 * channel], fft1_filtercorr[2 * R() * bin + 2 * channel + 1]};
  }
  // Pixels of the warning's colour anywhere on the screen.
  int warning_pixels() const
  {
    int n = 0;
    for (int i = 0; i < screen_bytes; i++) n += screen_buffer[i] == 8;
    return n;
  }
  void expect_flat_with_warning()
  {
    // A refused file is no error of the run: the code stays 0 and only the installed bit and the
    // warning tell of it.
    EXPECT_EQ(error_number.load(), 0);
    EXPECT_EQ(correction_flags.load() & 1, 0);
    // The middle bin is read because the flat defaults taper off at the ends of the band, where
    // neither value would be the plain gain or 1.
    EXPECT_EQ(correction(fft1_size / 2), cf(fft1_gain_factor, 0));
    EXPECT_EQ(fft1_desired[fft1_size / 2], 1.0f);
    EXPECT_GT(warning_pixels(), 0);
  }
};

// ---- usable files ------------------------------------------------------------
struct installed_case {
  const char* name;
  // The cases hold the codes -1, -2 and -3 here, for N, N / 2 and 2 * N records. The test resolves
  // them, since fft1_size is known only after start_run.
  int per_bin;  // records of a per-bin table, 0 for a response
  int points;   // points of a time-domain response
  int rf;
};

// googletest finds this overload by argument type and prints the case by its name instead of as
// raw bytes.
void PrintTo(const installed_case& c, std::ostream* os) { *os << c.name; }

const installed_case installed_cases[] = {
    {"per_bin_same_size", -1, 0, 1},
    {"per_bin_half_size", -2, 0, 1},
    {"per_bin_double_size", -3, 0, 2},
    {"response_64_points", 0, 64, 1},
    {"response_64_points_two_channels", 0, 64, 2},
};

struct InstalledCorrection : correction_fixture, ::testing::WithParamInterface<installed_case> {};

// A constant correction of phase 90 degrees: installed, normalised to unit
// size times the gain, and every corrected bin turned by j.
TEST_P(InstalledCorrection, FileIsInstalledAndTurnsTheTransform)
{
  const installed_case& c = GetParam();
  // Replaces the input chosen in SetUp. It has to precede start_run, which derives the sizes from
  // it, and the building of the file, whose header copies the input mode and channel count.
  set_rx_input(48000, c.rf, 1);
  if (c.rf == 2) ui.rx_input_mode |= 2;
  start_run();
  int N = fft1_size;
  // The size of 2 must disappear in the normalisation: the checks below expect j times the gain,
  // not 2j times the gain.
  cf v(0, 2);
  file_image f;
  if (c.per_bin == -1) f = per_bin_file(N, v);
  if (c.per_bin == -2) f = per_bin_file(N / 2, v);
  if (c.per_bin == -3) f = per_bin_file(2 * N, v);
  if (c.per_bin == 0) f = response_file(c.points, v);
  write_bytes("dsp_cw_corr", bytes_of(f));
  load_filter_corrections();
  ASSERT_EQ(error_number.load(), 0);
  EXPECT_EQ(correction_flags.load() & 1, 1);
  EXPECT_EQ(warning_pixels(), 0);
  float g = fft1_gain_factor;
  for (int ch = 0; ch < c.rf; ch++)
    for (int b : {N / 4, N / 2, N / 2 + 7}) {
      EXPECT_NEAR(correction(b, ch).real(), 0, 1e-3 * g) << b;
      EXPECT_NEAR(correction(b, ch).imag(), g, 1e-2 * g) << b;
    }
  // The transform: a tone's bin comes out turned by j and scaled by g.
  ui.newcomer_mode = 1;
  init_wide_graph();
  show_every_bin();
  int k = 9;
  // A complex tone with exactly nine periods in N frames, so its frequency falls on a bin centre.
  // With two channels both carry the same tone.
  for (int n = 0; n < N; n++)
    for (int ch = 0; ch < c.rf; ch++) {
      timf1_int16[2 * c.rf * n + 2 * ch] = int16_t(std::lround(500 * std::cos(2 * M_PI * k * n / N)));
      timf1_int16[2 * c.rf * n + 2 * ch + 1] = int16_t(std::lround(500 * std::sin(2 * M_PI * k * n / N)));
    }
  fft1_transform_block();
  // Frequency zero sits in the middle of the transform, so nine periods appear at bin N / 2 + 9.
  int b = N / 2 + k;
  // Copied before the correction runs, because the corrected value is read back from the same
  // place in fft1.
  cf raw(fft1[2 * c.rf * b], fft1[2 * c.rf * b + 1]);
  fft1_correct_and_power();
  cf got(fft1[2 * c.rf * b], fft1[2 * c.rf * b + 1]);
  cf want = raw * cf(0, g);
  EXPECT_NEAR(std::abs(got - want), 0, 1e-2 * std::abs(want));
}

INSTANTIATE_TEST_SUITE_P(Layouts, InstalledCorrection, ::testing::ValuesIn(installed_cases));

// ---- refused files: flat defaults and the warning -------------------------------
struct refused_case {
  const char* name;
  int word;  // header word changed (-1 none)
  int32_t value;
  int data;  // 0 as written, 1 a NaN, 2 all zero, 3 cut short, 4 no file, 5 a directory
};

void PrintTo(const refused_case& c, std::ostream* os) { *os << c.name; }

// The rate of 48048 is 48000 x 1.001. The count of 131072 is 2 to the 17th, so the power-of-two
// rule does not explain its refusal. A changed word 7 is put into a file that still carries
// per-bin data, so the header alone has to give it away.
const refused_case refused_cases[] = {
    {"no_file", -1, 0, 4},
    {"rate_off_by_a_tenth_percent", 5, 48048, 0},
    {"rate_zero", 5, 0, 0},
    {"rate_negative", 5, -48000, 0},
    {"rate_largest_int", 5, INT_MAX, 0},
    {"other_channel_count", 6, 2, 0},
    {"real_input_file", 3, 0, 0},
    {"mode_index_out_of_range", 2, 11, 0},
    {"word_8_not_zero", 8, 1, 0},
    {"response_count_not_a_power_of_two", 7, 12, 0},
    {"response_count_odd", 7, 9, 0},
    {"directory_under_the_name", -1, 0, 5},
    {"response_count_negative", 7, -64, 0},
    {"response_count_too_large", 7, 131072, 0},
    {"bins_not_a_power_of_two", 1, 1000, 0},
    {"log2_not_matching", 0, 3, 0},
    {"bins_zero", 1, 0, 0},
    {"nan_in_the_data", -1, 0, 1},
    {"zero_correction", -1, 0, 2},
    {"data_cut_short", -1, 0, 3},
};

struct RefusedCorrection : correction_fixture, ::testing::WithParamInterface<refused_case> {};

TEST_P(RefusedCorrection, GivesFlatDefaultsAndTheWarning)
{
  const refused_case& c = GetParam();
  start_run();
  file_image f = per_bin_file(fft1_size, cf(1, 0));
  if (c.word >= 0) f.header[size_t(c.word)] = c.value;
  // Copied after the change, so that the two still agree and the refusal comes from the changed
  // word. A trailer that differs would stop the run instead.
  f.trailer = f.header;
  // With one channel, float 3 is the imaginary part of bin 1.
  if (c.data == 1) f.data[3] = NAN;
  // Spares the last fft1_size floats, the desired curve, so that just the correction itself is
  // zero.
  if (c.data == 2)
    for (size_t i = 0; i < f.data.size() - size_t(fft1_size); i++) f.data[i] = 0;
  std::string s = bytes_of(f);
  // Keeps the full header and 25 floats, which ends in the middle of the record of bin 12.
  if (c.data == 3) s.resize(40 + 100);
  // On Linux a directory can be opened for reading although reading from it fails, so this takes
  // another path than an absent file.
  if (c.data == 5) { ASSERT_EQ(mkdir("dsp_cw_corr", 0700), 0); }
  if (c.data < 4) write_bytes("dsp_cw_corr", s);
  load_filter_corrections();
  expect_flat_with_warning();
  // The unlink in TearDown can't remove a directory, and the temporary directory could then not be
  // removed either.
  if (c.data == 5) rmdir("dsp_cw_corr");
}

INSTANTIATE_TEST_SUITE_P(Headers, RefusedCorrection, ::testing::ValuesIn(refused_cases));

using CorrectionFiles = correction_fixture;

// The directory is empty, as in the no_file case above, so the flag alone accounts for the screen
// staying clear.
TEST_F(CorrectionFiles, NewcomerModeGetsTheDefaultsWithoutTheWarning)
{
  start_run();
  ui.newcomer_mode = 1;
  load_filter_corrections();
  EXPECT_EQ(correction_flags.load() & 1, 0);
  EXPECT_EQ(warning_pixels(), 0);
}

TEST_F(CorrectionFiles, FlatDefaultsTaperTheTopForRealInputAndBothEndsForIq)
{
  // Both kinds of input are tried in one test; the buffers are freed at the end of each pass
  // because start_run allocates them anew.
  for (int iq : {0, 1}) {
    SCOPED_TRACE(iq);
    set_rx_input(48000, 1, iq);
    start_run();
    set_flat_filter_corrections();
    int N = fft1_size;
    // The values are sin² of k x 22.5 degrees: 0, 0.146, 0.5 and 0.854 for k = 0 to 3. The fifth
    // bin would reach 1.
    const float taper[4] = {0.0f, 0.1464466f, 0.5f, 0.8535534f};
    for (int k = 0; k < 4; k++) {
      EXPECT_NEAR(fft1_desired[N - 1 - k], taper[k], 1e-6);
      EXPECT_NEAR(correction(N - 1 - k).real(), taper[k] * fft1_gain_factor, 1e-6 * fft1_gain_factor);
      // For I/Q the lowest bins taper like the highest; for real input the bottom of the band
      // stays at 1.
      EXPECT_NEAR(fft1_desired[k], iq ? taper[k] : 1.0f, 1e-6);
    }
    free_receive_buffers();
  }
}

// Fatal cases keep their codes; they are raised before any data is read.
TEST_F(CorrectionFiles, ShortResponseAndBadTrailerStopTheRun)
{
  struct fatal_case {
    int points;  // word 7
    bool bad_trailer;
    int code;
  };
  for (const fatal_case& c :
       {fatal_case{5, false, 1161}, fatal_case{1, false, 1161}, fatal_case{0, true, 1052}}) {
    start_run();
    // The response really has 8 points while word 7 is then set to 5 or 1. The mismatch does no
    // harm, as the error comes before the data is read. Although 5 is no power of two, it gives
    // 1161, where 9 and 12 in the refused cases give the flat defaults.
    file_image f = c.points > 0 ? response_file(8, cf(1, 0)) : per_bin_file(fft1_size, cf(1, 0));
    if (c.points > 0) {
      f.header[7] = c.points;
      f.trailer = f.header;
    }
    if (c.bad_trailer) f.trailer[9] = 1;
    write_bytes("dsp_cw_corr", bytes_of(f));
    load_filter_corrections();
    EXPECT_EQ(error_number.load(), c.code);
    // Must be cleared before the next pass, since start_run asserts that no error is pending.
    error_number = 0;
    unlink("dsp_cw_corr");
    free_receive_buffers();
  }
}

// ---- recordings ---------------------------------------------------------------------
TEST_F(CorrectionFiles, RecordingBlockIsReadInPlaceOrStopsTheRun)
{
  struct block_case {
    const char* name;
    int damage;  // 0 none, 1 header, 2 trailer
    int code;
  };
  for (const block_case& c :
       {block_case{"good", 0, 0}, block_case{"header", 1, 1059}, block_case{"trailer", 2, 1198}}) {
    SCOPED_TRACE(c.name);
    start_run();
    file_image f = per_bin_file(fft1_size, cf(0, 1));
    // A channel count other than the run's. In a separate file this gives the flat defaults, but
    // in a recording it stops the run with 1059.
    if (c.damage == 1) f.header[6] = 2;
    if (c.damage == 2) f.trailer[0] = 99;
    if (c.damage == 1) f.trailer = f.header;
    // Seven bytes stand in for the samples that follow the block in a recording; the position
    // check below subtracts them.
    std::string s = bytes_of(f) + "SAMPLES";
    raw_file = tmpfile();
    ASSERT_NE(raw_file, nullptr);
    fwrite(s.data(), 1, s.size(), raw_file);
    rewind(raw_file);
    // This state together with bit 1 of raw_save_flags makes the loader read from raw_file instead
    // of opening dsp_cw_corr.
    file_input_state = 2;
    raw_save_flags = 1;
    load_filter_corrections();
    EXPECT_EQ(error_number.load(), c.code);
    if (c.code == 0) {
      EXPECT_EQ(correction_flags.load() & 1, 1);
      // The reader must stop right behind the trailer, or playback would start at the wrong
      // sample.
      EXPECT_EQ(ftell(raw_file), long(s.size() - 7));
    }
    fclose(raw_file);
    raw_file = nullptr;
    file_input_state = 0;
    error_number = 0;
    free_receive_buffers();
  }
}

// The block a recorder writes without the file: oriented for +1 even while
// the tables are mirrored for -1, so that playback installs them right.
TEST_F(CorrectionFiles, BlockFromTheInstalledTablesIsInThePositiveOrientation)
{
  // Real input is needed here: its defaults taper at the top only, so a mirrored table differs
  // from the original. The I/Q defaults taper alike at both ends and would look the same either
  // way.
  set_rx_input(48000, 1, 0);
  start_run();
  set_flat_filter_corrections();
  int N = fft1_size;
  std::vector<float> corr(fft1_filtercorr, fft1_filtercorr + 2 * N), desired(fft1_desired, fft1_desired + N);
  // Mirror the tables as the frequency window does for -1.
  for (int k = 0; k < N; k++) {
    fft1_filtercorr[2 * k] = corr[size_t(2 * (N - 1 - k))];
    fft1_filtercorr[2 * k + 1] = corr[size_t(2 * (N - 1 - k) + 1)];
    fft1_desired[k] = desired[size_t(N - 1 - k)];
  }
  // Tells installed_filter_block that the tables now run backwards. It is set back right after the
  // call, as TearDown does not reset it.
  filtercorr_direction = -1;
  // 40 bytes of header, 8N of correction, 4N of desired curve and 40 of trailer.
  std::vector<uint8_t> block(size_t(80 + 12 * N));
  ASSERT_EQ(installed_filter_block(block.data(), block.size()), block.size());
  filtercorr_direction = 1;
  int32_t h[10];
  memcpy(h, block.data(), 40);
  EXPECT_EQ(h[1], N);
  EXPECT_EQ(h[7], 0);
  EXPECT_EQ(check_filter_header(h), correction_data_ok);
  const float* rec = reinterpret_cast<const float*>(block.data() + 40);
  const float* amp = rec + 2 * N;
  for (int k = 0; k < N; k++) {
    ASSERT_EQ(rec[2 * k], corr[size_t(2 * k)]) << k;
    ASSERT_EQ(amp[k], desired[size_t(k)]) << k;
  }
  EXPECT_EQ(memcmp(block.data(), block.data() + block.size() - 40, 40), 0);
  // A buffer one byte too small is refused with a size of 0.
  EXPECT_EQ(installed_filter_block(block.data(), block.size() - 1), 0u);
}

// ---- I/Q files ----------------------------------------------------------------------------
TEST_F(CorrectionFiles, IqFileIsInstalledOrClearedWithItsWarning)
{
  struct iq_case {
    const char* name;
    int word;
    int32_t value;
    bool installed;
  };
  const iq_case cases[] = {{"good", -1, 0, true},
                           {"other_mark", 4, 0x3B5F0002, false},
                           {"other_rate", 2, 44100, false},
                           {"zero_segments", 0, 0, false},
                           {"too_many_segments", 0, 70000, false}};
  for (const iq_case& c : cases) {
    SCOPED_TRACE(c.name);
    start_run();
    int N = fft1_size, S = 16;
    // A constant image correction, through the segment table it is stored in.
    std::vector<float> table(size_t(2 * N));
    for (int k = 0; k < N; k++) {
      table[size_t(2 * k)] = 0.02f;
      table[size_t(2 * k + 1)] = -0.01f;
    }
    // iq_table_to_segments takes its segment count and its destination from these globals, so both
    // are set before the call. Each segment holds four complex values, 8 floats.
    iqcal_segments = S;
    std::vector<float> segments(size_t(8 * S));
    iqcal_table = segments.data();
    iq_table_to_segments(table.data());
    // The vector ends with this pass of the loop, so the global must not keep pointing into it.
    iqcal_table = nullptr;
    file_image f;
    f.header = {S, 4, ui.rx_ad_speed, 1, 0x3B5F0001, 0, 0, 0, 0, 0};
    if (c.word >= 0) f.header[size_t(c.word)] = c.value;
    f.data = segments;
    f.trailer = f.header;
    write_bytes("dsp_cw_iqcorr", bytes_of(f));
    // Moved away from 16 so that finding S again after the load proves the count came from the
    // file.
    iqcal_segments = 1;
    load_iq_corrections();
    EXPECT_EQ(error_number.load(), 0);
    EXPECT_EQ((correction_flags.load() & 2) != 0, c.installed);
    if (c.installed) {
      EXPECT_EQ(iqcal_segments.load(), S);
      for (int b : {N / 4, N / 2 + 5, 3 * N / 4}) {
        EXPECT_NEAR(fft1_iqcorr[2 * b], 0.02f, 2e-3) << b;
        EXPECT_NEAR(fft1_iqcorr[2 * b + 1], -0.01f, 2e-3) << b;
      }
      EXPECT_EQ(warning_pixels(), 0);
    } else {
      // Float N is the real part of bin N / 2, in the middle of the cleared table.
      EXPECT_EQ(fft1_iqcorr[N], 0.0f);
      EXPECT_EQ(iqcal_ram_state.load(), 1);
      EXPECT_GT(warning_pixels(), 0);
    }
    free_receive_buffers();
  }
  iqcal_segments = 1;
  iqcal_ram_state = 0;
}

// The I/Q block a recorder writes from the installed table when the file
// can't be opened: a valid block that playback installs as the same table.
TEST_F(CorrectionFiles, IqBlockFromTheInstalledTableIsReadBackByPlayback)
{
  start_run();
  int N = fft1_size;
  for (int k = 0; k < N; k++) {
    fft1_iqcorr[2 * k] = -0.03f;
    fft1_iqcorr[2 * k + 1] = 0.015f;
  }
  iqcal_segments = 8;
  // Two 40-byte headers and 8 segments of four complex values of 8 bytes: 80 + 256 = 336 bytes.
  std::vector<uint8_t> block(size_t(80 + 4 * 8 * 8));
  ASSERT_EQ(installed_iq_block(block.data(), block.size()), block.size());
  int32_t h[10];
  memcpy(h, block.data(), 40);
  EXPECT_EQ(h[0], 8);
  EXPECT_EQ(check_iq_header(h), correction_data_ok);
  raw_file = tmpfile();
  ASSERT_NE(raw_file, nullptr);
  fwrite(block.data(), 1, block.size(), raw_file);
  rewind(raw_file);
  file_input_state = 2;
  // Bit 2 selects the I/Q block, as bit 1 does the filter block.
  raw_save_flags = 2;
  // The table and the segment count are wiped so that the values checked below can only have come
  // from the block.
  for (int k = 0; k < 2 * N; k++) fft1_iqcorr[k] = 0;
  iqcal_segments = 1;
  load_iq_corrections();
  EXPECT_EQ(error_number.load(), 0);
  EXPECT_EQ(correction_flags.load() & 2, 2);
  EXPECT_EQ(ftell(raw_file), long(block.size()));
  for (int b : {N / 4, N / 2, 3 * N / 4}) {
    EXPECT_NEAR(fft1_iqcorr[2 * b], -0.03f, 3e-3) << b;
    EXPECT_NEAR(fft1_iqcorr[2 * b + 1], 0.015f, 3e-3) << b;
  }
  fclose(raw_file);
  raw_file = nullptr;
  iqcal_segments = 1;
}

// ---- the network link -------------------------------------------------------------------
// A peer's data never stops the run: what a file would stop it for gives
// the flat defaults (filter) or leaves the correction off (I/Q).
TEST_F(CorrectionFiles, PeerDataIsCheckedBeforeItIsInstalled)
{
  start_run();
  int N = fft1_size;
  struct peer_case {
    const char* name;
    int32_t w0, w1, w7;
    // 0 leaves the curve flat at 1, 1 keeps its first two points, and 2 alternates its sign.
    int narrow;  // desired curve only 2 of its points wide
    bool installed;
  };
  const peer_case cases[] = {{"good_response", 0, 0, 64, 0, true},
                             {"four_points", 0, 0, 4, 0, false},
                             {"narrow_desired", 0, 0, 64, 1, false},
                             {"negative_count", 0, 0, -1, 0, false},
                             {"bins_not_power_of_two", 9, 500, 0, 0, false},
                             // +1, -1, ...: averages to nothing once resampled.
                             {"alternating_desired", 0, 0, 8192, 2, false}};
  for (const peer_case& c : cases) {
    SCOPED_TRACE(c.name);
    // The arrays need a usable length even where the count passed on is not: a w7 of -1 gives 8
    // entries, and the case with 500 bins gives 500.
    int count = c.w7 > 0 ? c.w7 : (c.w1 > 0 ? c.w1 : 8);
    std::vector<float> records(size_t(2 * count), 0.0f), amplitudes(size_t(count), 1.0f);
    // For the responses this is a unit impulse at time 0, hence a flat correction; what differs
    // between those cases is the count or the desired curve.
    records[0] = 1;
    if (c.narrow == 1)
      for (int k = 2; k < count; k++) amplitudes[size_t(k)] = 0;
    if (c.narrow == 2)
      for (int k = 1; k < count; k += 2) amplitudes[size_t(k)] = -1;
    correction_flags = 0;
    install_network_filter_corrections(c.w0, c.w1, c.w7, records.data(), amplitudes.data());
    EXPECT_EQ(error_number.load(), 0);
    EXPECT_EQ((correction_flags.load() & 1) != 0, c.installed);
  }
  std::vector<float> segments(8, 0.0f);
  // Set beforehand, so the call with zero segments has to clear the bit itself.
  correction_flags = 2;
  install_network_iq_corrections(0, segments.data());
  EXPECT_EQ(correction_flags.load() & 2, 0);
  EXPECT_EQ(error_number.load(), 0);
  (void)N;
}

// A peer's I/Q table reaches only an I/Q run, and only as finite
// values: segments near the float limit sum to infinity in the transform.
// The table of a run that ended is gone with it.
TEST_F(CorrectionFiles, PeerIqTablesReachOnlyAnIqRunAsFiniteValues)
{
  set_rx_input(48000, 1, 1);
  start_run();
  ASSERT_NE(fft1_iqcorr, nullptr);
  const size_t floats = 2 * size_t(fft1_size);
  // Just below the largest float, about 3.403e38: each value is finite, but adding two of them
  // overflows. Eight floats make one segment.
  std::vector<float> huge(8, 3.4e38f);
  install_network_iq_corrections(1, huge.data());
  EXPECT_EQ(error_number.load(), 0);
  EXPECT_EQ(correction_flags.load() & 2, 0);
  for (size_t k = 0; k < floats; k++) ASSERT_TRUE(std::isfinite(fft1_iqcorr[k])) << k;
  std::vector<float> small(8, 0.01f);
  install_network_iq_corrections(1, small.data());
  EXPECT_EQ(correction_flags.load() & 2, 2) << "a usable table is installed";
  free_receive_buffers();
  EXPECT_EQ(fft1_iqcorr, nullptr) << "no pointer into the freed block";
  EXPECT_EQ(fft1_sumsq, nullptr);
  // A run with real input after the I/Q run: nothing to install into.
  set_rx_input(48000, 1, 0);
  start_run();
  correction_flags = 0;
  install_network_iq_corrections(1, small.data());
  EXPECT_EQ(correction_flags.load() & 2, 0);
  EXPECT_EQ(error_number.load(), 0);
}

TEST_F(CorrectionFiles, NamesComeFromTheModeOrTheRecordingListsFileName)
{
  char name[80];
  filter_correction_filename(name);
  EXPECT_STREQ(name, "dsp_cw_corr");
  iq_correction_filename(name);
  EXPECT_STREQ(name, "dsp_cw_iqcorr");
  // The directory and the leading par_ are dropped and the rest takes the place of the mode's
  // name: par_night gives dsp_night_corr.
  snprintf(recording_par_name, sizeof recording_par_name, "%s", "/data/lists/par_night");
  filter_correction_filename(name);
  EXPECT_STREQ(name, "dsp_night_corr");
  // An empty name returns the choice to the mode; TearDown does not do this for the tests that
  // follow.
  recording_par_name[0] = 0;
}

}  // namespace
