// RAW to WAV converter: the output holds the recording's samples (I and Q
// exchanged for an inverted passband), 18-bit recordings scaled by their
// headroom or written as 24 bits, and the refusals.
#include "io/raw_to_wav.h"
#include "rxchain/packed18.h"
#include "tests/io/io_fixture.h"

namespace {

// Gives each test a data folder for in.raw and out.wav and puts the global output format back
// afterwards, since a conversion works through the same settings as the audio recording. Tests
// write in.raw from header() plus samples, call convert() and examine output().
struct Converter : IoFixture {
  int old_channels = 0, old_bytes = 0, old_block = 0;
  void SetUp() override
  {
    IoFixture::SetUp();
    old_channels = rx_da_channels;
    old_bytes = rx_da_bytes;
    old_block = snd[RXAD].block_bytes;
    make_data_dir();
  }
  void TearDown() override
  {
    // The globals are restored before the base fixture is taken down, the reverse of the order in
    // SetUp.
    rx_da_channels = old_channels;
    rx_da_bytes = old_bytes;
    snd[RXAD].block_bytes = old_block;
    IoFixture::TearDown();
  }
  // Built by hand and not with the recorder, so the input does not depend on it. A start time of
  // 0, 7.0 as frequency and a speed of 48000 are the same for each test.
  static std::string header(int mode, int rf, int ad, int direction, int flags = 0)
  {
    std::string s;
    add32(s, uint32_t(-1));
    add_double(s, 0);
    add_double(s, 7.0);
    add32(s, uint32_t(direction));
    add32(s, uint32_t(mode));
    add32(s, uint32_t(rf));
    add32(s, uint32_t(ad));
    add32(s, 48000);
    s.push_back(char(flags));
    return s;
  }
  // Runs the converter on in.raw with out as the .wav name; answers come
  // between the two names, for the questions the scan asks.
  void convert(const char* answers = "")
  {
    // The name completed as key S completes it: the data folder, ".raw".
    std::string keys = std::string("in\r") + answers + "out\r";
    run_answering([] { raw_to_wav_converter(); }, keys.c_str());
  }
  // A file that does not exist reads as an empty string, which the refusal test relies on.
  std::string output() const { return read_file(data_dir() + "out.wav"); }
};

// 32-bit samples packed as the recording holds them, and what unpacking
// gives back.
std::string packed_of(const std::vector<int32_t>& s, std::vector<int32_t>* unpacked)
{
  // Four samples of 18 bits fill 72 bits, so 16 bytes pack into 9 and the sample count has to be a
  // multiple of 4. Packing drops low bits; the unpacked values, not the originals, are therefore
  // what the converter's output is compared with.
  std::vector<uint8_t> src(s.size() * 4), dst(s.size() * 4);
  for (size_t i = 0; i < s.size(); i++) put_le32(&src[4 * i], uint32_t(s[i]));
  std::string p(s.size() / 4 * 9, 0);
  pack_raw18_block(src.data(), int(src.size()), reinterpret_cast<uint8_t*>(p.data()));
  unpack_raw18_block(reinterpret_cast<uint8_t*>(p.data()), int(src.size()), dst.data());
  unpacked->resize(s.size());
  for (size_t i = 0; i < s.size(); i++) (*unpacked)[i] = int32_t(get_le32(&dst[4 * i]));
  return p;
}

TEST_F(Converter, SixteenBitIqIsCopiedOrExchanged)
{
  for (int direction : {1, -1}) {
    std::string samples;
    // The values run from -9000 to 25993 in steps of 7 and none repeats, so an exchange or a shift
    // by one sample shows.
    for (int i = 0; i < 5000; i++) add16(samples, uint32_t(i * 7 - 9000));
    write_file(data_dir() + "in.raw", header(4, 1, 2, direction) + samples);
    // Without this the file of the first pass could satisfy the checks of the second.
    std::system(("rm -f '" + data_dir() + "out.wav'").c_str());
    convert();
    std::string f = output();
    ASSERT_GE(f.size(), size_t(wav_header_bytes)) << direction;
    EXPECT_EQ(field16(f, 22), 2u);
    EXPECT_EQ(field32(f, 24), 48000u);
    EXPECT_EQ(field16(f, 34), 16u);
    std::string data = f.substr(wav_header_bytes);
    EXPECT_EQ(field32(f, 40), uint32_t(data.size())) << "final size in the header";
    EXPECT_EQ(data.size(), samples.size()) << "the samples read, no padding";
    std::string want = samples;
    if (direction < 0)
      for (size_t i = 0; i + 4 <= want.size(); i += 4) {
        std::swap(want[i], want[i + 2]);
        std::swap(want[i + 1], want[i + 3]);
      }
    EXPECT_EQ(data.substr(0, want.size()), want) << direction;
    std::string q = "'" + data_dir() + "out.wav'";
    EXPECT_EQ(command_output("soxi -c " + q), "2\n");
    EXPECT_EQ(command_output("soxi -b " + q), "16\n");
    EXPECT_EQ(command_output("sox -V1 " + q + " -t raw -").substr(0, want.size()), want);
    EXPECT_TRUE(was_shown(1, 7, "Conversion sucessful."));
  }
}

// The peak of the recording, the key typed if the converter asks, and the sample size and factor
// expected from them.
struct WideCase {
  const char* name;
  int32_t largest;
  const char* answer;
  int bits;
  int scale;  // 16-bit output: the factor before the upper two bytes
};

class ConverterWide : public Converter, public ::testing::WithParamInterface<WideCase> {};

TEST_P(ConverterWide, HeadroomChoosesTheOutput)
{
  const WideCase& c = GetParam();
  std::vector<int32_t> s(6000);
  for (size_t i = 0; i < s.size(); i++) {
    // Multiples of 65536 that stay within the peak: for 0x01000000 the remainder runs from 0 to
    // 256. Odd samples are negated.
    int64_t v = c.largest == 0 ? 0 : (int64_t(i) * 7919 % (int64_t(c.largest) / 65536 + 1)) * 65536;
    s[i] = int32_t(i % 2 ? -v : v);
  }
  // The exact peak occurs once, in the middle, so the scan has to look beyond the first samples to
  // find the headroom.
  if (c.largest != 0) s[1234] = c.largest;
  std::vector<int32_t> u;
  std::string packed = packed_of(s, &u);
  write_file(data_dir() + "in.raw", header(1, 1, 1, 1) + packed);
  convert(c.answer);
  std::string f = output();
  ASSERT_GE(f.size(), size_t(wav_header_bytes));
  EXPECT_EQ(field16(f, 34), uint32_t(c.bits));
  EXPECT_EQ(field16(f, 32), uint32_t(c.bits / 8));
  std::string data = f.substr(wav_header_bytes);
  int bytes = c.bits / 8;
  ASSERT_EQ(data.size(), u.size() * size_t(bytes)) << "the samples read, no padding";
  for (size_t i = 0; i < u.size(); i++) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(data.data()) + i * size_t(bytes);
    if (bytes == 3) {
      // The three bytes are put into the upper part of a 32-bit word. Its low byte is 0, so the
      // same byte is masked from the expected value.
      ASSERT_EQ(int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24), u[i] & ~0xFF)
          << i;
    } else {
      // Multiplied in 64 bits, then the upper two of the lower four bytes are kept: 0x01000000 * 8
      // >> 16 gives 2048.
      int64_t v = int64_t(u[i]) * c.scale;
      ASSERT_EQ(int16_t(get_le16(p)), int16_t(v >> 16)) << i;
    }
  }
  EXPECT_EQ(command_output("soxi -b '" + data_dir() + "out.wav'"), std::to_string(c.bits) + "\n");
}

// 0x01000000 fits 127 times into the 32-bit range, yet the factor is 8, and silence gets 8 too.
// 0x2AAAAAAB leaves a factor of only 3, and there the answer decides: N scales to 16 bits, Y
// writes 24 bits unscaled.
INSTANTIATE_TEST_SUITE_P(Headroom, ConverterWide,
                         ::testing::Values(WideCase{"headroom_127", 0x01000000, "", 16, 8},
                                           WideCase{"headroom_3_no", 0x2AAAAAAB, "N", 16, 3},
                                           WideCase{"headroom_3_yes", 0x2AAAAAAB, "Y", 24, 1},
                                           WideCase{"silence", 0, "", 16, 8}),
                         [](const auto& info) { return std::string(info.param.name); });

// Only the input name is typed, since the refusal comes before an output name is asked for. The
// input has to be closed again as well.
TEST_F(Converter, FourChannelRecordingIsRefused)
{
  write_file(data_dir() + "in.raw", header(4, 2, 4, 1) + std::string(100, 1));
  run_answering([] { raw_to_wav_converter(); }, "in.raw\r");
  EXPECT_TRUE(was_shown(0, 0, "Can only write 1 or 2 audio channels."));
  EXPECT_TRUE(was_shown(0, 2, "This file has 4 channels."));
  EXPECT_EQ(output(), "");
  EXPECT_EQ(raw_file, nullptr);
}

// The flags announce a filter block whose RF count contradicts the file header. The output name
// has been given by then, so the output has to be closed too, with 0 bytes reported.
TEST_F(Converter, CorruptedCalibrationBlockEndsWithNothingWritten)
{
  std::string blk;
  for (int32_t w : {3, 8, 0, 0, 0, 48000, 2, 0, 0, 0}) add32(blk, uint32_t(w));  // rf 2 in a 1-rf file
  write_file(data_dir() + "in.raw", header(0, 1, 1, 1, 1) + blk + std::string(4000, 5));
  convert();
  EXPECT_TRUE(was_shown(1, 7, "ERROR. File corrupted"));
  EXPECT_TRUE(was_shown(1, 9, "0 bytes written"));
  EXPECT_EQ(audio_recording_on.load(), 0);
}

TEST_F(Converter, UnopenableInputIsAskedAgain)
{
  write_file(data_dir() + "in.raw", header(0, 1, 1, 1) + std::string(100, 3));
  // The first name fails and the second is taken in the same run; the 100 sample bytes then arrive
  // unchanged in number behind the WAV header.
  run_answering([] { raw_to_wav_converter(); }, "nothere.raw\r in.raw\rout\r");
  EXPECT_EQ(output().size(), size_t(wav_header_bytes + 100));
}

}  // namespace
