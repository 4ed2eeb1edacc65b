// The D/A block: the four sample formats, truncation, the limits, and the
// rate control's period.
#include <cmath>
#include <limits>

#include "tests/tx/tx_fixture.h"

namespace {

// Feeds a four-frame I/Q buffer straight to the D/A block writer and checks the bytes or the
// resampling ratio that result. The transmitter's global pointers are aimed at arrays inside the
// fixture, with da sized for the widest format, four frames of two 4-byte channels. Each test must
// call set_tx_sample_formats after changing channels or bytes, and set the frame size to match,
// before it writes a block.
struct OutputBlock : TxFixture {
  float iq[2 * 4];
  uint8_t da[4 * 4 * 2];
  void SetUp() override
  {
    TxFixture::SetUp();
    txout = iq;
    tx_da_block = da;
    tx_output_block_frames = 4;
    tx_ratio_scale = 1;
    tx_resample_ratio = 1;
    tx_pending_input = 0;
    reset_tx_rate_control();
  }
  void TearDown() override
  {
    // These arrays belong to the fixture, so the globals let go of them before the base teardown
    // runs and the arrays vanish.
    txout = nullptr;
    tx_da_block = nullptr;
    TxFixture::TearDown();
  }
};

TEST_F(OutputBlock, FormatsCarryQFirstInStereoAndIAloneInMono)
{
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Frames (I, Q): full scale, its negative, beyond the limits, NaN.
  const float in[8] = {1.0f, -1.0f, -1.0f, 0.5f, 2.0f, -2.0f, nan, 0.25f};
  // The wanted values fit a full scale of 0.97 x 32767 = 31783.99, cut toward zero: half of it,
  // 15891.995, gives 15891 and not 15892. The 4-byte values are the same products times 65536.
  // Inputs of 2 and -2 stop at the limits, and NaN becomes 0.
  struct format_case {
    int channels, bytes;
    std::vector<int64_t> want;
  } cases[] = {
      {1, 2, {31783, -31783, 32767, 0}},
      {2, 2, {-31783, 31783, 15891, -31783, -32767, 32767, 7945, 0}},
      {1, 4, {2082995568, -2082995568, 2147483647, 0}},
      {2, 4, {-2082995568, 2082995568, 1041497784, -2082995568, -2147483647, 2147483647, 520748892, 0}},
  };
  for (const format_case& c : cases) {
    SCOPED_TRACE(c.channels * 10 + c.bytes);
    reset_tx_double();
    ui.tx_da_channels = c.channels;
    ui.tx_da_bytes = c.bytes;
    set_tx_sample_formats();
    snd[TXDA].framesize = c.channels * c.bytes;
    for (int i = 0; i < 8; i++) iq[i] = in[i];
    write_tx_output_block();
    ASSERT_EQ(tx_double.blocks.size(), size_t(1));
    const std::vector<uint8_t>& b = tx_double.blocks[0];
    ASSERT_EQ(b.size(), c.want.size() * size_t(c.bytes));
    for (size_t k = 0; k < c.want.size(); k++) {
      int64_t v;
      if (c.bytes == 2) {
        int16_t s;
        memcpy(&s, b.data() + 2 * k, 2);
        v = s;
      } else {
        int32_t s;
        memcpy(&s, b.data() + 4 * k, 4);
        v = s;
      }
      EXPECT_EQ(v, c.want[k]) << k;
    }
  }
}

TEST_F(OutputBlock, FormatCodesFollowChannelsAndBytes)
{
  // The codes equal channels - 1, plus 2 for 4-byte samples: two channels of 4 bytes give 3.
  struct code_case {
    int ad_ch, ad_bytes, da_ch, da_bytes, ad, da;
  } cases[] = {{2, 4, 1, 2, 3, 0}, {1, 2, 2, 2, 0, 1}, {1, 4, 2, 4, 2, 3}};
  for (const code_case& c : cases) {
    ui.tx_ad_channels = c.ad_ch, ui.tx_ad_bytes = c.ad_bytes, ui.tx_da_channels = c.da_ch,
    ui.tx_da_bytes = c.da_bytes;
    set_tx_sample_formats();
    EXPECT_EQ(tx_ad_format, c.ad);
    EXPECT_EQ(tx_da_format, c.da);
  }
}

TEST_F(OutputBlock, RatioIsCorrectedOnlyEvery200Blocks)
{
  ui.tx_da_channels = 2;
  ui.tx_da_bytes = 2;
  snd[TXDA].framesize = 4;
  set_tx_sample_formats();
  for (float& v : iq) v = 0;
  // A delay far above the target: 4800 input samples are 0.1 s.
  tx_target_delay = 0.01f;
  for (int n = 1; n <= 400; n++) {
    // Set again before each write, so every call sees a delay ten times the target.
    tx_pending_input = 4800;
    write_tx_output_block();
    if (n < 200) {
      ASSERT_EQ(tx_resample_ratio, 1.0f) << n;
    }
    if (n == 200) {
      // Too long a delay lowers the ratio.
      ASSERT_LT(tx_resample_ratio, 1.0f);
    }
  }
}

}  // namespace
