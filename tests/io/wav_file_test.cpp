// .wav files: every kind the audio recording and the converter write, read
// back by sox and by a parser of the test's own; the header of .wav input
// with its chunks, its errors and every truncation; opening from "adwav".
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>

#include "graphs/wide_graph.h"
#include "tests/io/io_fixture.h"

namespace {

// ---- the test's own RIFF reader ---------------------------------------------

struct riff_view {
  // Set only when a "data" chunk was reached after a "fmt " chunk with a non-zero tag; the other
  // fields mean something only then.
  bool ok = false;
  uint32_t riff_size = 0;
  int tag = 0, channels = 0, rate = 0, byte_rate = 0, align = 0, bits = 0;
  uint32_t data_size = 0;
  std::string data;  // the bytes after the "data" chunk header
};

riff_view parse_riff(const std::string& f)
{
  riff_view v;
  // Twelve bytes hold "RIFF", the size and "WAVE", so the length is tested before the fields are
  // read.
  if (f.size() < 12 || f.compare(0, 4, "RIFF") != 0 || f.compare(8, 4, "WAVE") != 0) return v;
  v.riff_size = field32(f, 4);
  size_t at = 12;
  // Walks from chunk to chunk and ends at "data". The condition keeps the eight bytes of id and
  // length inside the string.
  while (at + 8 <= f.size()) {
    std::string id = f.substr(at, 4);
    uint32_t len = field32(f, at + 4);
    if (id == "fmt ") {
      v.tag = int(field16(f, at + 8));
      v.channels = int(field16(f, at + 10));
      v.rate = int(field32(f, at + 12));
      v.byte_rate = int(field32(f, at + 16));
      v.align = int(field16(f, at + 20));
      v.bits = int(field16(f, at + 22));
    } else if (id == "data") {
      v.data_size = len;
      // Takes the rest of the file instead of data_size bytes, so a comparison with the written
      // samples also catches stray bytes at the end.
      v.data = f.substr(at + 8);
      v.ok = v.tag != 0;
      return v;
    }
    // Chunks start on even offsets: a body of 5 bytes moves on by 8 + 5 + 1 = 14.
    at += 8 + len + (len & 1);
  }
  return v;
}

// ---- .wav files built for the reader ----------------------------------------

std::string chunk(const char* id, const std::string& body, uint32_t length)
{
  // The length is given apart from the body so that a test can claim more than is there. No
  // padding byte is added after an odd body; the caller has to append it.
  std::string s(id, 4);
  add32(s, length);
  return s + body;
}
std::string chunk(const char* id, const std::string& body) { return chunk(id, body, uint32_t(body.size())); }

// Gives the plain 16-byte format body. The byte rate is worked out from rate and align, for
// example 48000 * 4 = 192000, so a case with a wrong align gets a byte rate to match it.
std::string fmt_body(int tag, int channels, int rate, int align, int bits)
{
  std::string s;
  add16(s, uint32_t(tag));
  add16(s, uint32_t(channels));
  add32(s, uint32_t(rate));
  add32(s, uint32_t(rate * align));
  add16(s, uint32_t(align));
  add16(s, uint32_t(bits));
  return s;
}

// The extra chunks go between "fmt " and "data", where the reader must pass them to find the
// samples. The RIFF length covers "WAVE" and all that follows: with 48 sample bytes and no extras
// it is 4 + 24 + 8 + 48 = 84.
std::string wav_of(const std::string& fmt, const std::string& chunks, const std::string& samples)
{
  std::string body = "WAVE" + chunk("fmt ", fmt) + chunks + chunk("data", samples);
  return chunk("RIFF", body);
}

// The frequency in Hz lies at offset 0 and the start time in seconds at offset 8. The rest is
// zeros up to the length, which a test can set too short or longer than usual.
std::string rcvr_body(int hz, int start, size_t length = 36)
{
  std::string s;
  add32(s, uint32_t(hz));
  add32(s, 0);
  add32(s, uint32_t(start));
  s.resize(length, 0);
  return s;
}

// Hour, minute and second are 16-bit fields at offsets 8, 10 and 12, and the frequency in Hz is at
// offset 32. The fill up to 32 and the final length are zeros.
std::string auxi_body(int h, int m, int sec, uint32_t hz, size_t length = 112)
{
  std::string s(8, 0);
  add16(s, uint32_t(h));
  add16(s, uint32_t(m));
  add16(s, uint32_t(sec));
  s.resize(32, 0);
  add32(s, hz);
  s.resize(length, 0);
  return s;
}

// Runs read_wav_header on bytes in memory. It returns -1 for a good header and otherwise the error
// number, where 0 belongs to an empty file. pos, when given, receives the position at which the
// reader left the stream.
int read_header_of(const std::string& bytes, wav_input_format* w, long* pos = nullptr)
{
  // An empty buffer is not portable with fmemopen, so one zero byte stands in for it; the reader
  // is still told the true length of 0.
  std::string copy = bytes.empty() ? std::string(1, 0) : bytes;
  FILE* f = fmemopen(copy.data(), copy.size(), "rb");
  int r = read_wav_header(f, int64_t(bytes.size()), w);
  // The position has to be taken before the stream is closed.
  if (pos) *pos = ftell(f);
  fclose(f);
  return r;
}

// ---- reading ------------------------------------------------------------------

struct WavKind {
  const char* name;
  int tag, channels, bytes_per_sample;
  int mode;
};

class WavInputKinds : public ::testing::TestWithParam<WavKind> {};

TEST_P(WavInputKinds, SetTheInputMode)
{
  const WavKind& k = GetParam();
  // 48 bytes are a whole number of frames for each kind in the table, whose frames are 1, 2, 3, 4,
  // 6 or 8 bytes long.
  std::string samples(48, 'x');
  std::string f =
      wav_of(fmt_body(k.tag, k.channels, 44100, k.channels * k.bytes_per_sample, 8 * k.bytes_per_sample), "",
             samples);
  wav_input_format w;
  long pos = 0;
  ASSERT_EQ(read_header_of(f, &w, &pos), -1);
  EXPECT_EQ(w.rx_input_mode, k.mode);
  EXPECT_EQ(w.channels, k.channels);
  EXPECT_EQ(w.rate, 44100);
  // The reader must stop exactly at the first sample, because reading of the recording goes on
  // from there.
  EXPECT_EQ(pos, long(f.size() - samples.size()));
  EXPECT_EQ(w.has_start, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, WavInputKinds,
    ::testing::Values(WavKind{"pcm8_mono", 1, 1, 1, 8}, WavKind{"pcm8_stereo", 1, 2, 1, 8},
                      WavKind{"pcm16_mono", 1, 1, 2, 0}, WavKind{"pcm16_stereo", 1, 2, 2, 0},
                      WavKind{"pcm24_mono", 1, 1, 3, 9}, WavKind{"pcm24_stereo", 1, 2, 3, 9},
                      WavKind{"float_mono", 3, 1, 4, 65}, WavKind{"float_stereo", 3, 2, 4, 65}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WavInputChunks, TimeAndFrequencyChunksAndSkippedOnes)
{
  std::string fmt = fmt_body(1, 2, 48000, 4, 16);
  // Worked values: 7040000 Hz must come out as 7.04 MHz, and 13:45:30 as 46800 + 2700 + 30 = 49530
  // seconds. A "rcvr" of 20 bytes or an "auxi" of 76 is passed over without an error. In the last
  // case the 5-byte chunk is followed by its padding byte; a reader that did not skip it would
  // look for "rcvr" one byte too early.
  struct Case {
    const char* name;
    std::string chunks;
    int has_start;
    double start, mhz;
  } cases[] = {
      {"rcvr", chunk("rcvr", rcvr_body(7040000, 3723)), 1, 3723, 7.04},
      {"long_rcvr", chunk("rcvr", rcvr_body(1296000, 60, 80)), 1, 60, 1.296},
      {"short_rcvr_skipped", chunk("rcvr", rcvr_body(1, 2, 20)), 0, 0, 0},
      {"auxi", chunk("auxi", auxi_body(13, 45, 30, 10368000)), 1, 13 * 3600 + 45 * 60 + 30, 10.368},
      {"auxi_76_skipped", chunk("auxi", auxi_body(1, 2, 3, 4, 76)), 0, 0, 0},
      {"list_then_rcvr", chunk("LIST", std::string(26, 'i')) + chunk("rcvr", rcvr_body(50000000, 5)), 1, 5,
       50},
      {"odd_chunk_padded",
       chunk("junk", std::string(5, 'j')) + std::string(1, 0) + chunk("rcvr", rcvr_body(3500000, 9)), 1, 9,
       3.5},
  };
  for (const Case& c : cases) {
    wav_input_format w;
    ASSERT_EQ(read_header_of(wav_of(fmt, c.chunks, "ssss"), &w), -1) << c.name;
    EXPECT_EQ(w.has_start, c.has_start) << c.name;
    // Without a start the time and frequency are not compared, as the skipped chunks give none.
    if (c.has_start) {
      EXPECT_EQ(w.start_time, c.start) << c.name;
      EXPECT_NEAR(w.frequency, c.mhz, 1e-9) << c.name;
    }
  }
}

TEST(WavInputErrors, EachFailureHasItsNumber)
{
  std::string good_fmt = fmt_body(1, 2, 48000, 4, 16);
  // Format chunks longer than 16 bytes are legal; the two extra bytes must be skipped before the
  // next chunk is looked for.
  std::string fmt18 = good_fmt + std::string(2, 0);  // a fmt chunk of 18 bytes
  // The claimed size of 100 does not match the real lengths. The cases built on it expect the
  // numbers of later checks, so this mismatch is not itself what is refused.
  auto riff = [](const char* form) {
    std::string s = "RIFF";
    add32(s, 100);
    return s + form;
  };
  // Writes only the length of the format chunk: 10 is too short to hold the fields and 1000 runs
  // past the end, and both give 4.
  auto fmt_len = [&](uint32_t len) {
    std::string s = riff("WAVEfmt ");
    add32(s, len);
    return s;
  };
  // Some numbers serve two failures: 12 is a 24-bit float stereo file as well as a missing "data"
  // chunk, and 13 is 4-byte PCM as well as a "rcvr" past the end. In the huge length, 0xFFFFFFF8
  // would be -8 as a signed number, just the size of a chunk header.
  struct Case {
    const char* name;
    std::string file;
    int error;
  } cases[] = {
      {"empty", "", 0},
      {"not_riff", "RIFX" + std::string(60, 0), 1},
      {"not_wave", riff("WAVX") + std::string(40, 0), 2},
      {"no_fmt", riff("WAVEfmX") + std::string(40, 0), 3},
      {"fmt_length_missing", riff("WAVEfmt "), 4},
      {"fmt_below_14", fmt_len(10) + std::string(40, 0), 4},
      {"fmt_past_end", fmt_len(1000) + std::string(40, 0), 4},
      {"tag_2", wav_of(fmt_body(2, 2, 48000, 4, 16), "", "ss"), 5},
      {"channels_3", wav_of(fmt_body(1, 3, 48000, 6, 16), "", "ss"), 6},
      {"rate_0", wav_of(fmt_body(1, 2, 0, 4, 16), "", "ss"), 7},
      {"rate_too_high", wav_of(fmt_body(1, 1, 3000001, 2, 16), "", "ss"), 7},
      {"pcm_block_5", wav_of(fmt_body(1, 1, 8000, 5, 40), "", "ss"), 9},
      {"float_1_byte", wav_of(fmt_body(3, 1, 8000, 1, 8), "", "ss"), 10},
      {"float_2_bytes", wav_of(fmt_body(3, 2, 8000, 4, 16), "", "ss"), 11},
      {"float_24_bit_stereo", wav_of(fmt_body(3, 2, 8000, 6, 24), "", "ss"), 12},
      {"pcm_4_bytes", wav_of(fmt_body(1, 1, 8000, 4, 32), "", "ss"), 13},
      {"no_data_chunk", riff("WAVE") + chunk("fmt ", good_fmt), 12},
      {"rcvr_past_end", riff("WAVE") + chunk("fmt ", good_fmt) + chunk("rcvr", rcvr_body(1, 1), 4000), 13},
      {"auxi_past_end", riff("WAVE") + chunk("fmt ", good_fmt) + chunk("auxi", auxi_body(1, 1, 1, 1), 4000),
       14},
      // A length that read as signed would seek back onto the chunk itself.
      {"unknown_huge_length",
       riff("WAVE") + chunk("fmt ", good_fmt) + chunk("LIST", "abcd", 0xFFFFFFF8u) + chunk("data", "ssss"),
       25},
      {"unknown_past_end", riff("WAVE") + chunk("fmt ", fmt18) + chunk("LIST", "abcd", 200), 25},
  };
  for (const Case& c : cases) {
    wav_input_format w;
    EXPECT_EQ(read_header_of(c.file, &w), c.error) << c.name;
  }
}

TEST(WavInputErrors, EveryTruncationIsRefused)
{
  // One chunk of each handled kind is included, so the cuts fall inside all of them. The sample
  // data is empty on purpose: a cut within samples would leave a complete header, which the reader
  // accepts.
  std::string f = wav_of(fmt_body(1, 2, 48000, 4, 16) + std::string(2, 0),
                         chunk("LIST", std::string(10, 'l')) + chunk("rcvr", rcvr_body(7000000, 1)) +
                             chunk("auxi", auxi_body(1, 2, 3, 4)),
                         "");
  for (size_t n = 0; n < f.size(); n++) {
    wav_input_format w;
    // Zero is allowed because it is the answer for the empty file; only -1 would mean that a cut
    // header was accepted.
    EXPECT_GE(read_header_of(f.substr(0, n), &w), 0) << n << " bytes";
  }
  wav_input_format w;
  EXPECT_EQ(read_header_of(f, &w), -1);
}

// ---- writing --------------------------------------------------------------------

struct WavWriting : IoFixture {
  int old_channels = 0, old_bytes = 0;
  void SetUp() override
  {
    // The base fixture is set up before the recording folder is made and taken down last, after
    // the output settings are back.
    IoFixture::SetUp();
    old_channels = rx_da_channels;
    old_bytes = rx_da_bytes;
    make_data_dir();
  }
  void TearDown() override
  {
    rx_da_channels = old_channels;
    rx_da_bytes = old_bytes;
    IoFixture::TearDown();
  }
  // The name and the return key are queued first, since toggle_audio_recording asks for a name and
  // would otherwise wait. row is where it does so; a failure with row 4 is reported on row 6.
  void start(const char* name, int row = 0)
  {
    type_keys(name);
    type_keys("\r");
    run_answering([row] { toggle_audio_recording(row); });
  }
};

struct WrittenKind {
  const char* name;
  int channels, bytes, rate;
  // A whole number of frames and an even count for each kind, so no padding byte is needed at the
  // end of the file.
  int data_bytes;
};

class WavWritten : public WavWriting, public ::testing::WithParamInterface<WrittenKind> {};

TEST_P(WavWritten, IsReadBySoxAndByOurReaderAsItClaims)
{
  const WrittenKind& k = GetParam();
  rx_da_channels = k.channels;
  rx_da_bytes = k.bytes;
  genparm.output_sampling_speed = k.rate;
  start("out");
  ASSERT_EQ(audio_recording_on.load(), 1);
  std::string path = data_dir() + "out.wav";
  // While it runs, the header holds the placeholder sizes.
  std::string running = read_file(path);
  // The file is read from disk while it is still open, so this also proves that the header is
  // written out when the recording starts and not held in a buffer.
  ASSERT_EQ(running.size(), size_t(wav_header_bytes));
  // The data size is the largest positive 32-bit number, and the RIFF size is that plus 36:
  // 0x7FFFFFFF + 0x24 = 0x80000023.
  EXPECT_EQ(field32(running, 40), 0x7FFFFFFFu);
  EXPECT_EQ(field32(running, 4), 0x80000023u);

  std::string data;
  // The i / 7 term shifts the pattern as it goes, so a lost, repeated or swapped block changes the
  // bytes instead of meeting an identical stretch.
  for (int i = 0; i < k.data_bytes; i++) data.push_back(char((i * 37 + i / 7) & 0xFF));
  // Blocks of 4800 bytes with a shorter last one where it does not divide evenly: 12000 bytes go
  // as 4800, 4800 and 2400.
  for (int at = 0; at < k.data_bytes; at += 4800) {
    int n = std::min(4800, k.data_bytes - at);
    write_audio_recording_block(reinterpret_cast<const uint8_t*>(data.data() + at), n);
  }
  // The same call that started the recording now ends it, and the true sizes replace the
  // placeholders in the header.
  toggle_audio_recording(0);
  EXPECT_EQ(audio_recording_on.load(), 0);

  std::string f = read_file(path);
  riff_view v = parse_riff(f);
  ASSERT_TRUE(v.ok);
  int align = k.channels * k.bytes;
  // The RIFF size leaves out its own eight bytes of id and length, so 36 of the 44 header bytes
  // are counted with the samples.
  EXPECT_EQ(v.riff_size, uint32_t(k.data_bytes + 36));
  EXPECT_EQ(v.tag, 1);
  EXPECT_EQ(v.channels, k.channels);
  EXPECT_EQ(v.rate, k.rate);
  EXPECT_EQ(v.byte_rate, k.rate * align);
  EXPECT_EQ(v.align, align);
  EXPECT_EQ(v.bits, 8 * k.bytes);
  EXPECT_EQ(v.data_size, uint32_t(k.data_bytes));
  EXPECT_EQ(v.data, data);

  std::string q = "'" + path + "'";
  EXPECT_EQ(command_output("soxi -c " + q), std::to_string(k.channels) + "\n");
  EXPECT_EQ(command_output("soxi -r " + q), std::to_string(k.rate) + "\n");
  EXPECT_EQ(command_output("soxi -b " + q), std::to_string(8 * k.bytes) + "\n");
  // sox counts samples per channel: 8820 bytes of 8-bit stereo are 4410.
  EXPECT_EQ(command_output("soxi -s " + q), std::to_string(k.data_bytes / align) + "\n");
  // In .wav files 8-bit samples are unsigned and wider ones signed.
  EXPECT_EQ(command_output("soxi -e " + q),
            std::string(k.bytes == 1 ? "Unsigned" : "Signed") + " Integer PCM\n");
  // No encoding is asked for, so sox keeps that of the input and its raw output must equal the
  // written bytes.
  EXPECT_EQ(command_output("sox -V1 " + q + " -t raw -"), data) << "sox's samples";

  // And it opens as input of the kind it claims.
  wav_input_format w;
  ASSERT_EQ(read_header_of(f, &w), -1);
  // The same modes as in WavInputKinds: 8 for 8-bit, 0 for 16-bit and 9 for 24-bit samples.
  EXPECT_EQ(w.rx_input_mode, k.bytes == 1 ? 8 : k.bytes == 2 ? 0 : 9);
  EXPECT_EQ(w.channels, k.channels);
}

INSTANTIATE_TEST_SUITE_P(Kinds, WavWritten,
                         ::testing::Values(WrittenKind{"u8_mono", 1, 1, 8000, 8000},
                                           WrittenKind{"u8_stereo", 2, 1, 11025, 8820},
                                           WrittenKind{"s16_mono", 1, 2, 22050, 9000},
                                           WrittenKind{"s16_stereo_96000", 2, 2, 48000, 96000},
                                           WrittenKind{"s24_mono", 1, 3, 96000, 9600},
                                           WrittenKind{"s24_stereo", 2, 3, 44100, 12000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WavWriting, EmptyNameOrMissingFolderRecordsNothing)
{
  rx_da_channels = 1;
  rx_da_bytes = 2;
  start("");
  EXPECT_EQ(audio_recording_on.load(), 0);
  // The folder is replaced by an ordinary file of the same name, so it can neither be used nor
  // made again and the create has to fail.
  std::system(("rm -rf '" + data_dir() + "'").c_str());
  write_file(dir + "/tarvik_data", "a file where the folder would be made");
  start("lost", 4);
  EXPECT_EQ(audio_recording_on.load(), -1) << "a failed create leaves -1 for the caller";
  EXPECT_TRUE(was_shown(0, 6, "Could not create file!!", 10));
  // With the blocking file gone the name is free, and the folder can be made.
  unlink((dir + "/tarvik_data").c_str());
  // A missing folder is made by the first recording.
  start("made");
  EXPECT_EQ(audio_recording_on.load(), 1);
  stop_audio_recording(0);
  EXPECT_EQ(read_file(data_dir() + "made.wav").size(), size_t(wav_header_bytes));
}

TEST_F(WavWriting, FullFileStopsWithTrueSizes)
{
  rx_da_channels = 2;
  rx_da_bytes = 2;
  genparm.output_sampling_speed = 8000;
  start("big");
  ASSERT_EQ(audio_recording_on.load(), 1);
  std::string blk(4096, 'b');
  write_audio_recording_block(reinterpret_cast<const uint8_t*>(blk.data()), 4096);
  // As if the recording had run for hours: the next block would pass the
  // largest size a header can give.
  audio_bytes_written = wav_max_data_bytes - 1000;
  write_audio_recording_block(reinterpret_cast<const uint8_t*>(blk.data()), 4096);
  EXPECT_EQ(audio_recording_on.load(), 0);
  std::string f = read_file(data_dir() + "big.wav");
  EXPECT_EQ(f.size(), size_t(wav_header_bytes + 4096)) << "the block that did not fit is not written";
  // The sizes in the header follow the byte counter, which the test moved by hand, and not the
  // real length of the file.
  EXPECT_EQ(field32(f, 40), uint32_t(wav_max_data_bytes - 1000));
  EXPECT_EQ(field32(f, 4), uint32_t(wav_max_data_bytes - 1000 + 36));
}

// A disk that fills up mid-recording: the block that failed is not
// counted and the recording stops.
TEST_F(WavWriting, AFailedBlockWriteStopsAndIsNotCounted)
{
  rx_da_channels = 1;
  rx_da_bytes = 2;
  start("nospace");
  ASSERT_EQ(audio_recording_on.load(), 1);
  std::string blk(1000, 'n');
  write_audio_recording_block(reinterpret_cast<const uint8_t*>(blk.data()), 1000);
  EXPECT_EQ(audio_bytes_written, 1000);
  // Writes to /dev/full fail with "no space left". dup2 puts it under the descriptor of wav_file,
  // so the recorder's own stream starts to fail without being reopened. The header rewrite goes
  // there too, which is why the file's contents are not checked.
  int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  ASSERT_GE(dup2(full, fileno(wav_file)), 0);
  close(full);
  write_audio_recording_block(reinterpret_cast<const uint8_t*>(blk.data()), 1000);
  EXPECT_EQ(audio_recording_on.load(), 0);
  // Still the first block alone: a failed block must not be added, or the header would promise
  // samples that are not there.
  EXPECT_EQ(audio_bytes_written, 1000);
}

// A disk that cannot take even the header: the report says what the
// system said, not only that the folder may be missing.
TEST_F(WavWriting, AFailedCreateSaysWhatTheSystemSaid)
{
  rx_da_channels = 1;
  rx_da_bytes = 2;
  // Ten bytes are fewer than the header needs, so the very first write fails.
  file_size_limit limit(10);
  ASSERT_TRUE(limit.set);
  start("nospace", 4);
  // Lifted as soon as the call is over, so that nothing else the test writes falls under the
  // limit.
  limit.lift();
  EXPECT_EQ(audio_recording_on.load(), -1);
  EXPECT_TRUE(was_shown(0, 6, (std::string("Could not create file!! (") + strerror(EFBIG) + ")").c_str(), 10));
  // The failed create leaves -1 behind; it is cleared so that a later test starts with no
  // recording.
  audio_recording_on.store(0);
}

// A disk that fills up inside a block: the file keeps its whole blocks
// and true sizes, and the failure is shown with the system's words.
TEST_F(WavWriting, AWriteCutShortLeavesAValidFileAndSaysWhy)
{
  rx_da_channels = 1;
  rx_da_bytes = 2;
  genparm.output_sampling_speed = 8000;
  // Emptied first so that the text checked below can only come from this run, and again at the end
  // for the tests that follow.
  wide_graph_message_text[5][0] = 0;
  start("limit");
  ASSERT_EQ(audio_recording_on.load(), 1);
  std::string blk(4000, 'l');
  for (int i = 0; i < 3; i++) write_audio_recording_block(reinterpret_cast<const uint8_t*>(blk.data()), 4000);
  // Leaves room for 980 bytes of the fourth block, so that write is cut in the middle instead of
  // failing at its first byte. Those 980 bytes must be gone from the file afterwards.
  file_size_limit limit(wav_header_bytes + 3 * 4000 + 980);
  ASSERT_TRUE(limit.set);
  write_audio_recording_block(reinterpret_cast<const uint8_t*>(blk.data()), 4000);
  limit.lift();
  EXPECT_EQ(audio_recording_on.load(), 0);
  std::string f = read_file(data_dir() + "limit.wav");
  EXPECT_EQ(f.size(), size_t(wav_header_bytes + 3 * 4000)) << "nothing of the block cut short";
  EXPECT_EQ(field32(f, 40), 3u * 4000u);
  EXPECT_EQ(std::string(wide_graph_message_text[5]), std::string("WAV FILE WRITE FAILED: ") + strerror(EFBIG));
  wide_graph_message_text[5][0] = 0;
}

// Stopped by the program's exit during a block write: the stop waits for
// that block and the file is closed with its true sizes.
TEST_F(WavWriting, AStopAtTheExitClosesTheFileWithItsTrueSizes)
{
  rx_da_channels = 1;
  rx_da_bytes = 2;
  start("atexit");
  ASSERT_EQ(audio_recording_on.load(), 1);
  std::string blk(1000, 'e');
  write_audio_recording_block(reinterpret_cast<const uint8_t*>(blk.data()), 1000);
  // A writer inside its block as the program ends.
  wav_write_busy.store(1);
  kill_flag.store(1);
  std::thread writer([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    wav_write_busy.store(0);
  });
  stop_audio_recording(0);
  // Joined before kill_flag is cleared, so that no thread of this test is left when the shared
  // flags return to normal.
  writer.join();
  kill_flag.store(0);
  EXPECT_EQ(wav_file, nullptr);
  std::string f = read_file(data_dir() + "atexit.wav");
  ASSERT_EQ(f.size(), size_t(wav_header_bytes + 1000));
  EXPECT_EQ(field32(f, 40), 1000u);
  // 1000 bytes of samples and the 36 header bytes after the size field.
  EXPECT_EQ(field32(f, 4), 1036u);
}

// ---- opening from the list ------------------------------------------------------

struct WavOpening : IoFixture {
  // Main-menu key 2: the first line of the .wav list.
  static int open_input_recording_for_wav()
  {
    // This flag makes open_input_recording read the "adwav" list and treat the file as .wav;
    // without it the raw list "adfile" would be used.
    wav_input = 1;
    return open_input_recording(0);
  }
};

TEST_F(WavOpening, ListLineOpensTheFileAtItsFirstSample)
{
  std::string samples(400, 's');
  std::string f = wav_of(fmt_body(1, 2, 96000, 4, 16), chunk("rcvr", rcvr_body(14070000, 7200)), samples);
  write_file("in.wav", f);
  // Only the ".txt" list is written, so the fallback is tried for .wav lists as well, along with
  // an empty first line and leading blanks.
  write_file("adwav.txt", "\r\n  in.wav par_in\r\n");
  // The mode and both directions start at 1, the opposite of what is expected below, so a value
  // that opening fails to set is noticed.
  ui.rx_input_mode = 1;
  fg.direction = 1;
  passband_direction.store(1);
  ASSERT_EQ(open_input_recording_for_wav(), 0);
  EXPECT_STREQ(recording_name, "in.wav");
  EXPECT_STREQ(recording_par_name, "par_in");
  EXPECT_EQ(ui.rx_input_mode, 0);
  EXPECT_EQ(ui.rx_ad_channels, 2);
  EXPECT_EQ(ui.rx_ad_speed, 96000);
  // The start time and the frequency come from the "rcvr" chunk: 7200 seconds, and 14070000 Hz as
  // 14.07 MHz.
  EXPECT_EQ(recording_start, 7200);
  EXPECT_NEAR(fg.freq, 14.07, 1e-9);
  EXPECT_EQ(frequency_from_input.load(), 1);
  EXPECT_EQ(fg.direction, 0);
  EXPECT_EQ(passband_direction.load(), 0);
  EXPECT_EQ(file_input_state.load(), 2);
  ASSERT_NE(raw_file, nullptr);
  EXPECT_EQ(ftello(raw_file), int64_t(f.size() - samples.size()));
}

TEST_F(WavOpening, BadHeaderShowsItsNumber)
{
  // A rate of 0 is error 7 of the header reader, and that number must appear in the message.
  write_file("bad.wav", wav_of(fmt_body(1, 2, 0, 4, 16), "", "ss"));
  write_file("adwav", "bad.wav\n");
  int r = -1;
  run_answering([&] { r = open_input_recording_for_wav(); });
  EXPECT_EQ(r, 1);
  EXPECT_TRUE(was_shown(5, 4, "Error in .wav file header [7]"));
  EXPECT_TRUE(was_shown(5, 5, "bad.wav"));
  EXPECT_EQ(raw_file, nullptr);
  // The list now names a file that does not exist, which must give a message of its own and not a
  // header error.
  write_file("adwav", "gone.wav\n");
  run_answering([&] { r = open_input_recording_for_wav(); });
  EXPECT_EQ(r, 1);
  EXPECT_TRUE(was_shown(5, 4, "Can not open file"));
}

}  // namespace
