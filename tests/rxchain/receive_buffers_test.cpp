// Receive buffer allocation: the block for typical set-ups with its guards
// intact, the start state, the mixer tables, the refusals and the release.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "calibration/correction_loading.h"
#include "frame/mouse.h"
#include "frame/textkit.h"
#include "graphs/station_database.h"
#include "interference/spur_afc_state.h"
#include "rx_settings.h"

namespace {

// Sizes and allocates the receive buffer block for a range of set-ups, then checks what a real run
// would find in it. A test sets the input and parameters, calls compute_receive_sizes, then
// allocate_receive_buffers, and reads the resulting globals directly. Those globals are shared by
// all tests, so the allocation fixtures reset the settings first and free the block afterwards.
// Separate tests cover guard damage, trial allocation, spur limits and release, while the mixer
// tables are built on local arrays with no block at all.
struct allocation_case {
  const char* name;
  int rate, rf, iq, second_fft, afc, spurs, mode;
};

const allocation_case allocation_cases[] = {
    {"real_48k_fft1_only", 48000, 1, 0, 0, 0, 0, 0},
    {"iq_96k_fft1_afc_spurs", 96000, 1, 1, 0, 2, 20, 0},
    {"real_48k_two_channels_fft2", 48000, 2, 0, 1, 0, 0, 0},
    {"iq_48k_fft2_afc_spurs", 48000, 1, 1, 1, 1, 10, 0},
    {"iq_48k_two_channels_fft2_txtest", 48000, 2, 1, 1, 0, 0, 7},
};

// googletest finds this overload by argument lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const allocation_case& c, std::ostream* os) { *os << c.name; }

class ReceiveAllocation : public ::testing::TestWithParam<allocation_case> {
 protected:
  void SetUp() override
  {
    // The defaults come first, because the storage times below override part of them.
    set_rx_test_settings();
    // Short storage keeps the block small.
    genparm.first_fft_storage_time = 5;
    genparm.second_fft_storage_time = 2;
    text_grid.advance = 8;
  }
  // Runs even after a failed ASSERT, so a block cannot survive into the next test, where the
  // sizing would refuse to run.
  void TearDown() override { free_receive_buffers(); }
};

// True when the whole range lies in the block. The upper bound allows 16 bytes beyond
// receive_block_bytes, and a null pointer, as for a ring that was not allocated, fails.
static bool inside(const void* p, int64_t bytes)
{
  auto base = static_cast<const uint8_t*>(receive_block_handle);
  auto a = static_cast<const uint8_t*>(p);
  return a != nullptr && a >= base && a + bytes <= base + receive_block_bytes + 16;
}

// The table has no count; an entry of size -1 ends it, so it must have been filled before this is
// called.
static bool has_id(int id)
{
  for (int k = 0; receive_block_table[k].size != -1; k++)
    if (receive_block_table[k].id == id) return true;
  return false;
}

TEST_P(ReceiveAllocation, BlockHoldsEveryRingWithGuardsAndStartState)
{
  const allocation_case& c = GetParam();
  set_rx_input(c.rate, c.rf, c.iq);
  genparm.enable_second_fft = c.second_fft;
  genparm.enable_afc_spur_decode = c.afc;
  genparm.max_no_of_spurs_to_cancel = c.spurs;
  // Half a second, well within the 5 s of first-FFT storage. A value of 100 means 10 s, which
  // makes the allocation refuse spur removal.
  genparm.spur_timeconstant = 5;
  mode_index = c.mode;
  ASSERT_EQ(compute_receive_sizes(), receive_sizes_done);
  // Something left by an earlier run.
  timf1_write_pos = 0;
  // These values differ from the start state checked below. They are planted after the sizing,
  // which clears screen_request itself, so the zero found later must come from the allocation.
  screen_request[4] = 9;
  measured_input_rate = 3.0f;
  fast_processing = 1;
  correction_flags = 3;

  allocate_receive_buffers(1);
  ASSERT_EQ(mode_end_code.load(), 0);
  ASSERT_NE(receive_block_handle, nullptr);
  ASSERT_EQ(error_number.load(), 0);
  // error_number was just seen to be 0, so a nonzero value after this call means that a guard zone
  // was reported damaged.
  memcheck(5, receive_block_table, receive_block_handle);
  EXPECT_EQ(error_number.load(), 0);

  // Rings inside the block at their full sizes.
  EXPECT_TRUE(inside(timf1, timf1_bytes));
  EXPECT_TRUE(inside(fft1, fft1_bytes));
  EXPECT_TRUE(inside(timf3, timf3_total * 4));
  // Widened before multiplying, since an element count that fits in 32 bits may not fit once it is
  // turned into bytes.
  EXPECT_TRUE(inside(fft1_sumsq, int64_t(fft1_sumsq_size) * 4));
  EXPECT_TRUE(inside(rxad_block, snd[RXAD].block_bytes));
  EXPECT_EQ(static_cast<void*>(timf1_int16), static_cast<void*>(timf1));
  if (c.second_fft) {
    EXPECT_TRUE(inside(timf2, timf2_size * 4));
    EXPECT_TRUE(inside(fft2, fft2_ring_size * 4));
    // A bin takes 4 bytes with one RF channel and 16 with two.
    EXPECT_TRUE(inside(fft2_power, int64_t(fft2_size) * fft2_stored * (c.rf == 1 ? 4 : 16)));
    EXPECT_TRUE(has_id(25) && has_id(31) && has_id(32) && has_id(554) && has_id(3925));
    EXPECT_EQ(has_id(3926), c.rf == 2);
  } else {
    // Without the second FFT its table entries must be absent altogether, not merely of size zero.
    for (int id : {25, 30, 31, 32, 33, 554, 3925, 3926, 1036, 1039, 2039, 3039})
      EXPECT_FALSE(has_id(id)) << id;
  }
  EXPECT_EQ(has_id(14), c.iq == 1);
  EXPECT_EQ(has_id(43), c.afc != 0);
  EXPECT_EQ(has_id(63), c.spurs != 0);
  EXPECT_EQ(has_id(7203), c.mode == 7);

  // Start state.
  EXPECT_EQ(narrowband_state.load(), -1);
  for (int ch = 0; ch < max_mix1_channels; ch++) EXPECT_LT(mix1_channel_freq[ch].load(), 0.0f);
  EXPECT_EQ(timf1_read_pos.load(), 0);
  EXPECT_EQ(fft1_write_pos.load(), 0);
  EXPECT_EQ(timf3_write_pos.load(), 0);
  // An odd stride samples a large ring quickly while landing on varying offsets within
  // power-of-two blocks. ASSERT stops at the first bad value instead of reporting thousands.
  for (int64_t i = 0; i < timf1_bytes; i += 997) ASSERT_EQ(timf1[i], 0);
  for (int64_t i = 0; i < fft1_bytes / 4; i += 991) ASSERT_EQ(fft1[i], 0.0f);
  EXPECT_EQ(screen_request[4].load(), 0);
  EXPECT_EQ(measured_input_rate.load(), -1.0f);
  EXPECT_EQ(fast_processing.load(), 0);
  EXPECT_EQ(level_average_count.load(), -1);
  EXPECT_EQ(correction_flags.load(), 0);
  EXPECT_EQ(numeric_entry_box.state.load(), numeric_entry_closed);
  // No correction file: the flat default, its top bin tapered to 0.
  EXPECT_EQ(fft1_filtercorr[rf_floats * (fft1_size / 2)], fft1_gain_factor);
  EXPECT_EQ(fft1_desired[fft1_size / 2], 1.0f);
  EXPECT_EQ(fft1_desired[fft1_size - 1], 0.0f);
  // Sign mask in front of the first FFT's sine table.
  EXPECT_EQ(fft1_table[-4], 0.0f);
  // Negative zero compares equal to 0.0f, so only signbit can tell the mask from a plain zero. The
  // negative index reads the floats placed just ahead of the table.
  EXPECT_TRUE(std::signbit(fft1_table[-3]));
  EXPECT_TRUE(std::signbit(fft1_filtercorr[-1]));
  if (c.second_fft) {
    EXPECT_EQ(hires_sum[0], 1.0f);
    EXPECT_EQ(timf2_weak_power[timf2_points - 1], 0.5f);
    // Only the split-radix real transform needs a backward table of its own.
    EXPECT_EQ(fft1back_table == fft1_table, c.iq == 1);
  }
  if (c.afc) {
    EXPECT_EQ(afc_track[0], -1.0f);
    EXPECT_EQ(afc_start_fq[8 * finest_stored - 1], -1.0f);
    EXPECT_EQ(afc_avg_power[3], 1.0f);
    EXPECT_EQ(afc_min_filled, 0);
  }
  if (c.spurs) {
    EXPECT_EQ(spur_shape_index[0], -1);
    EXPECT_EQ(no_of_spurs.load(), 0);
    EXPECT_GE(spur_fit_length, 4);
    EXPECT_EQ(spur_search_avg[0], 0.0f);  // cleared by the shape table
    // Each row of the shape table has unit energy.
    double e = 0;
    // Row 100 of 8 values, indices 800 to 807; the squares must add up to 1.
    for (int k = 0; k < 8; k++) e += spur_shape[8 * 100 + k] * spur_shape[8 * 100 + k];
    EXPECT_NEAR(e, 1.0, 1e-5);
  }
  if (c.mode == 7) {
    EXPECT_FLOAT_EQ(txtest_power[0], 0.1f);
  }

  // TearDown frees once more, so this also exercises a release with nothing left to release.
  free_receive_buffers();
  EXPECT_EQ(receive_block_handle, nullptr);
}

INSTANTIATE_TEST_SUITE_P(TypicalSetups, ReceiveAllocation, ::testing::ValuesIn(allocation_cases),
                         [](const auto& info) { return std::string(info.param.name); });

class ReceiveAllocationRules : public ::testing::Test {
 protected:
  void SetUp() override
  {
    set_rx_test_settings();
    genparm.first_fft_storage_time = 5;
    text_grid.advance = 8;
  }
  void TearDown() override { free_receive_buffers(); }
};

TEST_F(ReceiveAllocationRules, GuardDamageIsFound)
{
  ASSERT_EQ(compute_receive_sizes(), receive_sizes_done);
  allocate_receive_buffers(1);
  ASSERT_NE(receive_block_handle, nullptr);
  // timf1_bytes is one past the last valid index, so this write leaves the ring itself intact.
  timf1[timf1_bytes] = 0x55;  // first byte of the next guard zone
  memcheck(1, receive_block_table, receive_block_handle);
  EXPECT_EQ(error_number.load(), 1240);
  timf1[timf1_bytes] = 0;
  // The error code is global and would otherwise stay set after this test.
  error_number = 0;
}

TEST_F(ReceiveAllocationRules, TrialAllocationBuildsNothing)
{
  ASSERT_EQ(compute_receive_sizes(), receive_sizes_done);
  // A marker unlike the -1 that a full allocation stores, so finding 3 afterwards shows the start
  // state was not set.
  narrowband_state = 3;
  allocate_receive_buffers(0);
  EXPECT_EQ(mode_end_code.load(), 0);
  EXPECT_NE(receive_block_handle, nullptr);
  EXPECT_EQ(narrowband_state.load(), 3);
}

TEST_F(ReceiveAllocationRules, SpurRemovalImpossibleWithShortStorage)
{
  genparm.enable_afc_spur_decode = 1;
  genparm.max_no_of_spurs_to_cancel = 10;
  genparm.spur_timeconstant = 100;  // 10 s fit against 5 s stored
  ASSERT_EQ(compute_receive_sizes(), receive_sizes_done);
  allocate_receive_buffers(1);
  // This refusal ends with -2, distinct from the 2 that running out of memory gives.
  EXPECT_EQ(mode_end_code.load(), -2);
  EXPECT_EQ(receive_block_handle, nullptr);
}

TEST_F(ReceiveAllocationRules, SpurCountLimitedToASeventhOfTheBins)
{
  genparm.enable_afc_spur_decode = 1;
  genparm.max_no_of_spurs_to_cancel = 100000;
  genparm.spur_timeconstant = 5;
  ASSERT_EQ(compute_receive_sizes(), receive_sizes_done);
  allocate_receive_buffers(1);
  // Half-overlapped transforms with 256 new points have 512 bins, so the request for 100000 spurs
  // drops to 512 / 7 = 73.
  ASSERT_EQ(mode_end_code.load(), 0);
  EXPECT_EQ(genparm.max_no_of_spurs_to_cancel, finest_size / 7);
  // L = trunc(0.5 / (256 / 24000)) = 46, m = 23.
  EXPECT_EQ(spur_fit_length, 46);
  EXPECT_EQ(spur_fit_last, 45);
  EXPECT_EQ(spur_smooth_len, 10);
  // With m = 23 the old value weighs m / (m + 1) and the threshold factor is 1 / sqrt(m).
  EXPECT_FLOAT_EQ(spur_weight_old, 23.0f / 24.0f);
  EXPECT_FLOAT_EQ(spur_threshold_factor, 1.0f / std::sqrt(23.0f));
}

// window_built and crossover are the expected results for the given window power and mode.
struct mixer_case {
  int power, mode, window_built, crossover;
};

void PrintTo(const mixer_case& c, std::ostream* os) { *os << "power " << c.power << " mode " << c.mode; }

class MixerTables : public ::testing::TestWithParam<mixer_case> {
 protected:
  void SetUp() override { set_rx_test_settings(); }
};

TEST_P(MixerTables, CrossFadeLengthAndWindow)
{
  const mixer_case& c = GetParam();
  static float window[64 / 2 + 1], cs[64], sn[64], table[64];
  static uint16_t permute[64];
  // The arrays are static and keep the previous case's values, so the window is refilled with a
  // marker that shows whether it was written.
  std::fill(std::begin(window), std::end(window), -5.0f);
  mixer_record m{window, cs, sn, permute, table, 32, 32, -1, 64, 6};
  genparm.first_fft_window = c.power;
  mode_index = c.mode;
  make_mixer_tables(&m, 1);
  EXPECT_EQ(window[0] != -5.0f, c.window_built == 1);
  EXPECT_EQ(m.crossover_points, c.crossover);
  // In six bits, index 1 is 000001, which reverses to 100000 = 32.
  EXPECT_EQ(permute[1], 32);  // bit reversal of a 64-point transform
  if (c.crossover > 0) {
    // cos^2 + sin^2 weights at the centre of the fade, by the reciprocal window.
    int k = (64 - 32) / 2;
    int i = c.crossover / 2;
    // For 16 crossover points i = 8, so a = 17 pi / 64, just past pi / 4: the weights are about
    // 0.45 and 0.55 before scaling. Both window indices then fall on k = 16.
    float a = (2 * i + 1) * 3.14159265f / (4 * c.crossover);
    EXPECT_NEAR(cs[i], std::cos(a) * std::cos(a) * window[k + c.crossover / 2 - i], 1e-5);
    EXPECT_NEAR(sn[i], std::sin(a) * std::sin(a) * window[k - c.crossover / 2 + i], 1e-5);
  }
}

// Power 2 builds a window only in mode 7, and still without a cross-fade. The fade length does not
// follow the power steadily: 3, 8 and 9 give 16, 4 and 8 points.
INSTANTIATE_TEST_SUITE_P(WindowPowers, MixerTables,
                         ::testing::Values(mixer_case{0, 0, 0, 0}, mixer_case{2, 0, 0, 0},
                                           mixer_case{2, 7, 1, 0}, mixer_case{3, 0, 1, 16},
                                           mixer_case{8, 0, 1, 4}, mixer_case{9, 0, 1, 8}));

TEST_F(ReceiveAllocationRules, FreeReleasesEveryRunBlock)
{
  ASSERT_EQ(compute_receive_sizes(), receive_sizes_done);
  allocate_receive_buffers(1);
  ASSERT_NE(receive_block_handle, nullptr);
  // Heap memory is required here, because the release takes ownership of these pointers and frees
  // them.
  fft3_block.handle = malloc(64);
  waterfall_memory = malloc(64);
  station_table = static_cast<station_record*>(malloc(64));
  station_count = 3;
  raw_recording_on = 1;
  free_receive_buffers();
  EXPECT_EQ(receive_block_handle, nullptr);
  EXPECT_EQ(fft3_block.handle, nullptr);
  EXPECT_EQ(waterfall_memory, nullptr);
  EXPECT_EQ(station_table, nullptr);
  EXPECT_EQ(station_count, 0);
  EXPECT_EQ(raw_recording_on.load(), 0);
  // Sizing is allowed again.
  EXPECT_EQ(compute_receive_sizes(), receive_sizes_done);
}

}  // namespace
