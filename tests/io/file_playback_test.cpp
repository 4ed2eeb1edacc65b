// File playback: the sample conversions, the synthetic signal, playback
// times, and the Rxfi thread playing raw recordings made by the program
// and every kind of .wav file into the receive chain.
#include <cmath>

#include "calibration/correction_loading.h"
#include "conductor/command_thread.h"
#include "conductor/main_menu.h"
#include "io/file_playback.h"
#include "rxchain/first_fft.h"
#include "rxchain/input_path.h"
#include "rxchain/packed18.h"
#include "tests/io/io_fixture.h"
#include "tests/rxchain/rx_settings.h"

namespace {

// ---- conversions -------------------------------------------------------------

struct ConversionSizes : ::testing::Test {
  int old_block = 0, old_raw = 0;
  void SetUp() override
  {
    old_block = snd[RXAD].block_bytes;
    old_raw = raw_block_bytes;
    snd[RXAD].block_bytes = 64;
    raw_block_bytes = 36;
  }
  void TearDown() override
  {
    snd[RXAD].block_bytes = old_block;
    raw_block_bytes = old_raw;
  }
};

TEST_F(ConversionSizes, FileBytesPerBlockFollowTheInputMode)
{
  EXPECT_EQ(file_bytes_per_block(0), 64);
  EXPECT_EQ(file_bytes_per_block(4), 64);
  EXPECT_EQ(file_bytes_per_block(8), 32);
  EXPECT_EQ(file_bytes_per_block(1), 36);
  EXPECT_EQ(file_bytes_per_block(5), 36);
  EXPECT_EQ(file_bytes_per_block(9), 48);
  EXPECT_EQ(file_bytes_per_block(65), 64);
}

TEST_F(ConversionSizes, SamplesOfEveryFileKind)
{
  uint8_t block[64];
  // 8-bit unsigned.
  uint8_t u8[4] = {0, 128, 255, 129};
  EXPECT_EQ(convert_file_block(u8, 4, 8, block), 8);
  EXPECT_EQ(int16_t(get_le16(block)), -32768);
  EXPECT_EQ(int16_t(get_le16(block + 2)), 0);
  EXPECT_EQ(int16_t(get_le16(block + 4)), 127 * 256);
  EXPECT_EQ(int16_t(get_le16(block + 6)), 256);
  for (int i = 8; i < 64; i++) EXPECT_EQ(block[i], 0) << i;
  // 24-bit: the upper three bytes of a 32-bit sample.
  uint8_t s24[6] = {0x01, 0x02, 0x83, 0xFF, 0xFF, 0x7F};
  EXPECT_EQ(convert_file_block(s24, 6, 9, block), 8);
  EXPECT_EQ(get_le32(block), 0x83020100u);
  EXPECT_EQ(get_le32(block + 4), 0x7FFFFF00u);
  // 16-bit unchanged.
  uint8_t s16[64];
  for (int i = 0; i < 64; i++) s16[i] = uint8_t(i * 3);
  EXPECT_EQ(convert_file_block(s16, 64, 4, block), 64);
  EXPECT_EQ(memcmp(block, s16, 64), 0);
  // Packed 18-bit: the unpacking of the packed format.
  uint8_t src[64], packed[36], want[64];
  for (int i = 0; i < 64; i++) src[i] = uint8_t(i * 29 + 7);
  pack_raw18_block(src, 64, packed);
  unpack_raw18_block(packed, 64, want);
  EXPECT_EQ(convert_file_block(packed, 36, 5, block), 64);
  EXPECT_EQ(memcmp(block, want, 64), 0);
  // A packed block cut inside a group keeps the whole groups only.
  EXPECT_EQ(convert_file_block(packed, 20, 5, block), 32);
}

TEST(FloatSamples, SaturateAtFullScaleAndNaNIsZero)
{
  struct Case {
    float v;
    int32_t want;
  } cases[] = {
      {0.0f, 0},
      {0.5f, 1 << 30},
      {-0.5f, -(1 << 30)},
      {1.0f, INT32_MAX},
      {-1.0f, INT32_MIN},
      {2.5f, INT32_MAX},
      {-7.0f, INT32_MIN},
      {std::nanf(""), 0},
      {INFINITY, INT32_MAX},
      {-INFINITY, INT32_MIN},
      {0.99999994f, 2147483520},
  };
  for (const Case& c : cases) EXPECT_EQ(float_to_sample32(c.v), c.want) << c.v;
}

TEST(PlaybackTimes, ParsedWithMissingFieldsZero)
{
  struct Case {
    const char* text;
    int want;
  } cases[] = {
      {"12", 43200},   {"12.30", 45000}, {"23.59.00", 86340}, {"00.00.00", 0}, {"24.00.00", 86400},
      {"1.2.3", 3723}, {"", -1},         {"25", -1},          {"12.61", -1},   {"12.30.61", -1},
      {"1a", -1},      {"1.2.3.4", -1},  {"-1", -1},          {"12:30", -1},
      // A field holds at most two digits.
      {"12.007.00", -1}, {"012", -1},    {"12.30.005", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_playback_time(c.text), c.want) << c.text;
}

// ---- synthetic signal ----------------------------------------------------------

struct Synthetic : ::testing::Test {
  user_interface kept{};
  int old_block = 0;
  void SetUp() override
  {
    kept = ui;
    old_block = snd[RXAD].block_bytes;
    clear_synthetic_signal();
    passband_direction.store(1);
  }
  void TearDown() override
  {
    ui = kept;
    snd[RXAD].block_bytes = old_block;
    clear_synthetic_signal();
    passband_direction.store(0);
    ad_resolution_mask.store(0);
  }
};

TEST_F(Synthetic, TwoRfChannelsCarryTheSamePairAtFullLevel)
{
  for (int wide : {0, 1}) {
    clear_synthetic_signal();
    ui.rx_input_mode = wide ? 5 : 4;
    ui.rx_rf_channels = 2;
    ui.rx_ad_channels = 4;
    ui.rx_ad_speed = 48000;
    snd[RXAD].block_bytes = 4096;
    std::vector<uint8_t> b(4096);
    double peak = 0;
    for (int round = 0; round < 3; round++) {
      make_synthetic_block(b.data());
      int step = wide ? 4 : 2;
      for (size_t i = 0; i + 4 * size_t(step) <= b.size(); i += 4 * size_t(step)) {
        for (int k = 0; k < 2; k++) {
          int64_t first = wide ? int32_t(get_le32(&b[i + size_t(k * step)]))
                               : int16_t(get_le16(&b[i + size_t(k * step)]));
          int64_t second = wide ? int32_t(get_le32(&b[i + size_t((k + 2) * step)]))
                                : int16_t(get_le16(&b[i + size_t((k + 2) * step)]));
          ASSERT_EQ(first, second) << "wide " << wide << " at " << i;
          peak = std::max(peak, std::fabs(double(first)));
        }
      }
    }
    double amp = wide ? 2113929.216 : 32256.0;
    EXPECT_GT(peak, amp * 0.99) << wide;
    EXPECT_LT(peak, amp * 1.011) << wide;
  }
}

TEST_F(Synthetic, RoundsDownWhileTheResolutionTestIsOn)
{
  ui.rx_input_mode = 4;
  ui.rx_rf_channels = 1;
  ui.rx_ad_channels = 2;
  ui.rx_ad_speed = 48000;
  snd[RXAD].block_bytes = 1024;
  std::vector<uint8_t> nearest(1024), down(1024);
  make_synthetic_block(nearest.data());
  clear_synthetic_signal();
  ad_resolution_mask.store(0xF);
  make_synthetic_block(down.data());
  int lower = 0;
  for (size_t i = 0; i < 1024; i += 2) {
    int a = int16_t(get_le16(&nearest[i])), d = int16_t(get_le16(&down[i]));
    EXPECT_TRUE(d == a || d == a - 1) << i;
    lower += d < a;
  }
  EXPECT_GT(lower, 50);
}

// ---- the thread in a receive run ------------------------------------------------

// Stands in for Wdsp: takes every published byte of timf1 in order and,
// with transform set, runs the first FFT on each transform's worth of it
// as Wdsp does, keeping every transform.
struct chain_reader {
  std::atomic<bool> run{true};
  bool transform = false;
  std::string stream;
  std::vector<float> transforms;
  int copied = -1;
  std::thread t;
  void start()
  {
    t = std::thread([this] {
      while (run) {
        wait_semaphore_timed(SEM_TIMF1, 20);
        step();
      }
      step();
    });
  }
  void step()
  {
    int ready = timf1_ready_pos.load(std::memory_order_acquire);
    if (copied < 0) copied = timf1_read_pos.load();
    while (copied != ready) {
      int end = ready > copied ? ready : int(timf1_bytes);
      stream.append(reinterpret_cast<char*>(timf1) + copied, size_t(end - copied));
      copied = end & timf1_mask;
    }
    if (!transform) {
      timf1_read_pos.store(ready, std::memory_order_release);
      return;
    }
    while (((ready - timf1_read_pos.load()) & timf1_mask) >= timf1_blockbytes) {
      int slot = fft1_write_pos.load();
      fft1_transform_block();
      transforms.insert(transforms.end(), fft1 + slot, fft1 + slot + fft1_step);
    }
  }
  void finish()
  {
    run = false;
    t.join();
  }
};

struct Playback : IoFixture {
  void SetUp() override
  {
    IoFixture::SetUp();
    set_rx_test_settings();
    // The dialogues draw on the fixture's screen.
    ASSERT_TRUE(set_screen_size(640, 480));
    compute_text_grid();
    correction_flags.store(0);
    clear_playback_positions();
    clear_synthetic_signal();
    recording_repeat = 0;
    fast_processing.store(0);
    synthetic_input.store(0);
    playback_paused.store(0);
  }
  void TearDown() override
  {
    if (os_semaphore_is_open(&semaphore_table[SEM_TIMF1])) close_run_semaphores();
    free_receive_buffers();
    for (int n : {THREAD_RXFI, THREAD_WDSP, THREAD_SCRE, THREAD_NDSP, THREAD_FFT2}) {
      thread_command[n].store(THRCMD_IDLE);
      thread_status[n].store(THRSTAT_IDLE);
    }
    fast_processing.store(0);
    synthetic_input.store(0);
    recording_repeat = 0;
    clear_playback_positions();
    IoFixture::TearDown();
  }
  void allocate()
  {
    ASSERT_EQ(compute_receive_sizes(), receive_sizes_done);
    allocate_receive_buffers(1);
    ASSERT_NE(receive_block_handle, nullptr);
    ASSERT_EQ(mode_end_code.load(), 0);
    create_run_semaphores();
    start_rx_input_block_pacing();
  }
  // The input block of a playback run of 16-bit real input at 48 kHz (the
  // settings stay for the test).
  int playback_block_bytes()
  {
    set_rx_input(48000, 1, 0);
    file_input_state.store(2);
    allocate();
    int bytes = snd[RXAD].block_bytes;
    close_run_semaphores();
    free_receive_buffers();
    return bytes;
  }
  // A live run of blocks input blocks (the samples made by fill) with key
  // S on; returns what the chain received, the recording in *path and the
  // first FFT's transforms of the input in *transforms.
  std::string record_live(int blocks, void (*fill)(uint8_t*, int, int), std::string* path,
                          std::vector<float>* transforms)
  {
    make_data_dir();
    allocate();
    type_keys("live\r");
    run_answering([] { toggle_raw_recording(); });
    EXPECT_EQ(raw_recording_on.load(), 1);
    // Taken block by block on this thread, as a Wdsp that keeps up would.
    chain_reader reader;
    reader.transform = true;
    int bytes = snd[RXAD].block_bytes;
    std::string fed;
    for (int b = 0; b < blocks; b++) {
      int pos = timf1_write_pos.load();
      fill(timf1 + pos, bytes, b);
      fed.append(reinterpret_cast<char*>(timf1) + pos, size_t(bytes));
      timf1_block_pos = pos;
      timf1_write_pos = (pos + bytes) & timf1_mask;
      finish_rx_input_block(timf1 + pos);
      reader.step();
    }
    toggle_raw_recording();
    *transforms = reader.transforms;
    close_run_semaphores();
    free_receive_buffers();
    *path = data_dir() + "live.raw";
    return fed;
  }
  // Stops Rxfi and the chain's reader.
  static void stop_playback(std::thread* rxfi, chain_reader* reader)
  {
    thread_command[THREAD_RXFI].store(THRCMD_STOP);
    while (thread_status[THREAD_RXFI].load() != THRSTAT_RETURNED)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    thread_command[THREAD_RXFI].store(THRCMD_IDLE);
    rxfi->join();
    reader->finish();
  }
  // Runs Rxfi on the open recording until it parks; what the chain got.
  // Seconds from input to output that the chain is run out for.
  float delay = 0;
  std::string play(bool fast, std::vector<float>* transforms = nullptr, int max_seconds = 20)
  {
    allocate();
    total_delay.store(delay);
    chain_reader reader;
    reader.transform = transforms != nullptr;
    reader.start();
    // The processing threads stand idle; the screen is held by a dialogue.
    thread_status[THREAD_WDSP].store(THRSTAT_SEM_WAIT);
    thread_status[THREAD_SCRE].store(THRSTAT_PAUSED);
    thread_status[THREAD_NDSP].store(THRSTAT_SEM_WAIT);
    fast_processing.store(fast ? 1 : 0);
    thread_status[THREAD_RXFI].store(THRSTAT_CREATED);
    thread_command[THREAD_RXFI].store(THRCMD_RUN);
    std::thread rxfi(file_input_thread);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(max_seconds);
    while (thread_status[THREAD_RXFI].load() != THRSTAT_RETURNED && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(thread_status[THREAD_RXFI].load(), THRSTAT_RETURNED) << "playback did not end";
    thread_command[THREAD_RXFI].store(THRCMD_STOP);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    thread_command[THREAD_RXFI].store(THRCMD_IDLE);
    rxfi.join();
    reader.finish();
    if (transforms != nullptr) *transforms = reader.transforms;
    return reader.stream;
  }
};

// The header of a recording without marker: 16-bit real input at 48 kHz.
std::string plain_header()
{
  std::string head;
  for (uint32_t w : {0u, 1u, 1u, 48000u}) add32(head, w);
  head.push_back(0);
  return head;
}

void fill16(uint8_t* b, int bytes, int block)
{
  for (int i = 0; i < bytes / 2; i++)
    put_le16(b + 2 * i, uint32_t(int16_t((i * 131 + block * 977) ^ (i >> 3))));
}
// 32-bit samples that the packed format holds exactly: 18 bits and the
// middle bit the unpacking sets.
void fill32(uint8_t* b, int bytes, int block)
{
  for (int i = 0; i < bytes / 4; i++)
    put_le32(b + 4 * i, ((uint32_t(i) * 2654435761u + uint32_t(block) * 40503u) & 0xFFFFC000u) | 0x2000u);
}

struct LiveCase {
  const char* name;
  int rate, rf, iq, wide;
  bool fast;
};

class PlaybackOfOwnRecording : public Playback, public ::testing::WithParamInterface<LiveCase> {};

TEST_P(PlaybackOfOwnRecording, GivesTheChainTheSameInput)
{
  const LiveCase& c = GetParam();
  set_rx_input(c.rate, c.rf, c.iq);
  if (c.wide) ui.rx_input_mode |= 1;
  fg.freq = 10.1;
  fg.direction = 1;
  passband_direction.store(1);
  std::string path;
  std::vector<float> live_fft;
  std::string fed = record_live(40, c.wide ? fill32 : fill16, &path, &live_fft);
  ASSERT_FALSE(HasFailure());
  user_interface live_ui = ui;
  ui.rx_input_mode = 77;  // the header must put these back
  ui.rx_ad_speed = 1;
  file_input_state.store(2);
  ASSERT_EQ(open_raw_recording(path.c_str()), 0);
  EXPECT_EQ(ui.rx_input_mode, live_ui.rx_input_mode);
  EXPECT_EQ(ui.rx_ad_channels, live_ui.rx_ad_channels);
  EXPECT_EQ(ui.rx_ad_speed, live_ui.rx_ad_speed);
  std::vector<float> played_fft;
  std::string got = play(c.fast, &played_fft);
  ASSERT_GE(got.size(), fed.size()) << "the whole recording reached the chain";
  EXPECT_TRUE(got.compare(0, fed.size(), fed) == 0) << "the chain's input differs";
  // The same first-FFT transforms, bit for bit.
  ASSERT_GE(live_fft.size(), size_t(10 * fft1_step)) << "too short to compare";
  ASSERT_GE(played_fft.size(), live_fft.size());
  EXPECT_EQ(memcmp(played_fft.data(), live_fft.data(), live_fft.size() * sizeof(float)), 0);
  bool any = false;
  for (float v : live_fft) any = any || v != 0.0f;
  EXPECT_TRUE(any) << "the transforms hold the signal";
  // What follows the end is silence.
  EXPECT_EQ(got.find_first_not_of('\0', fed.size()), std::string::npos);
  EXPECT_EQ(file_input_state.load(), 8);
  EXPECT_EQ(error_number.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Inputs, PlaybackOfOwnRecording,
                         ::testing::Values(LiveCase{"real16_realtime", 48000, 1, 0, 0, false},
                                           LiveCase{"iq16_two_rf_fast", 96000, 2, 1, 0, true},
                                           LiveCase{"iq32_packed_fast", 192000, 1, 1, 1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- .wav input through the thread ------------------------------------------------

struct WavPlay {
  const char* name;
  int tag, channels, bytes;
  int mode;
};

class PlaybackOfWav : public Playback, public ::testing::WithParamInterface<WavPlay> {};

// A .wav file at 48 kHz whose header gives `claimed` data bytes (the
// samples' own length when 0) and which holds the samples.
std::string wav_file(int tag, int channels, int bytes, const std::string& samples, uint32_t claimed = 0)
{
  if (claimed == 0) claimed = uint32_t(samples.size());
  std::string fmt;
  add16(fmt, uint32_t(tag));
  add16(fmt, uint32_t(channels));
  add32(fmt, 48000);
  add32(fmt, uint32_t(48000 * channels * bytes));
  add16(fmt, uint32_t(channels * bytes));
  add16(fmt, uint32_t(8 * bytes));
  std::string body = "WAVEfmt ";
  add32(body, uint32_t(fmt.size()));
  body += fmt + "data";
  add32(body, claimed);
  std::string file = "RIFF";
  add32(file, uint32_t(body.size() + claimed));
  return file + body + samples;
}

TEST_P(PlaybackOfWav, EveryKindReachesTheChainConverted)
{
  const WavPlay& k = GetParam();
  int frames = 30000;
  std::string samples;
  std::string want;
  for (int i = 0; i < frames * k.channels; i++) {
    uint8_t b[4];
    if (k.bytes == 1) {
      samples.push_back(char(i * 7));
      put_le16(b, uint32_t((int(uint8_t(i * 7)) - 128) * 256));
      want.append(reinterpret_cast<char*>(b), 2);
    } else if (k.bytes == 2) {
      put_le16(b, uint32_t(i * 13));
      samples.append(reinterpret_cast<char*>(b), 2);
      want.append(reinterpret_cast<char*>(b), 2);
    } else if (k.bytes == 3) {
      uint32_t v = uint32_t(i) * 2654435761u;
      put_le32(b, v);
      samples.append(reinterpret_cast<char*>(b), 3);
      put_le32(b, v << 8);
      want.append(reinterpret_cast<char*>(b), 4);
    } else {
      float f = float(std::sin(i * 0.01)) * 1.25f;  // some beyond full scale
      uint32_t u;
      memcpy(&u, &f, 4);
      put_le32(b, u);
      samples.append(reinterpret_cast<char*>(b), 4);
      put_le32(b, uint32_t(float_to_sample32(f)));
      want.append(reinterpret_cast<char*>(b), 4);
    }
  }
  write_file("w.wav", wav_file(k.tag, k.channels, k.bytes, samples));
  write_file("adwav", "w.wav\n");
  wav_input = 1;
  ui.rx_rf_channels = k.channels;
  ASSERT_EQ(open_input_recording(0), 0);
  ASSERT_EQ(ui.rx_input_mode, k.mode);
  std::string got = play(true);
  // All but what waits for the next transform's worth of input.
  ASSERT_GE(got.size() + size_t(timf1_release_bytes + snd[RXAD].block_bytes), want.size());
  size_t n = std::min(got.size(), want.size());
  EXPECT_TRUE(got.compare(0, n, want, 0, n) == 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, PlaybackOfWav,
                         ::testing::Values(WavPlay{"u8_mono", 1, 1, 1, 8}, WavPlay{"u8_stereo", 1, 2, 1, 8},
                                           WavPlay{"s16_mono", 1, 1, 2, 0}, WavPlay{"s16_stereo", 1, 2, 2, 0},
                                           WavPlay{"s24_mono", 1, 1, 3, 9}, WavPlay{"s24_stereo", 1, 2, 3, 9},
                                           WavPlay{"f32_mono", 3, 1, 4, 65},
                                           WavPlay{"f32_stereo", 3, 2, 4, 65}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the end of the data ---------------------------------------------------------

// A .wav cut short inside its data (the header still gives four times as
// much, and the cut falls inside a frame) plays what it holds and then
// ends as a whole one does: the chain is run out and playback parks.
TEST_F(Playback, ATruncatedWavEndsLikeAWholeOne)
{
  std::string samples;
  for (int i = 0; i < 2 * 24000; i++) {
    uint8_t b[2];
    put_le16(b, uint32_t(i * 29));
    samples.append(reinterpret_cast<char*>(b), 2);
  }
  samples.resize(samples.size() - 3);
  write_file("w.wav", wav_file(1, 2, 2, samples, uint32_t(4 * samples.size())));
  write_file("adwav", "w.wav\n");
  wav_input = 1;
  ui.rx_rf_channels = 2;
  delay = 0.2f;
  ASSERT_EQ(open_input_recording(0), 0);
  std::string got = play(true);
  EXPECT_EQ(file_input_state.load(), 8);
  // Everything before the zeroed end of the last block reached the chain.
  const size_t whole = samples.size() / size_t(snd[RXAD].block_bytes) * size_t(snd[RXAD].block_bytes);
  ASSERT_GE(got.size() + size_t(timf1_release_bytes + snd[RXAD].block_bytes), whole);
  size_t n = std::min(got.size(), whole);
  EXPECT_TRUE(got.compare(0, n, samples, 0, n) == 0);
  EXPECT_EQ(error_number.load(), 0);
}

TEST_F(Playback, ShortLastBlockHasItsTailZeroedOnly)
{
  // Cut the recording inside its last block.
  int bytes = playback_block_bytes();
  delay = 0.2f;
  for (int tail : {100, bytes - 2}) {
    ASSERT_GT(bytes, tail);
    std::string head = plain_header();
    std::string data(size_t(3 * bytes + tail), 0);
    for (size_t i = 0; i < data.size(); i++) data[i] = char(1 + i % 251);
    write_file("cut.raw", head + data);
    ASSERT_EQ(open_raw_recording("cut.raw"), 0);
    play(true);
    // The last block in the ring, and the whole one before it.
    int last = timf1_block_pos.load();
    std::string got(reinterpret_cast<char*>(timf1) + last, size_t(bytes));
    std::string before(reinterpret_cast<char*>(timf1) + ((last - bytes) & timf1_mask), size_t(bytes));
    EXPECT_EQ(before, data.substr(size_t(2 * bytes), size_t(bytes))) << tail;
    size_t kept = size_t(tail > 500 ? tail - 500 : 0);
    EXPECT_EQ(got.substr(0, kept), data.substr(size_t(3 * bytes), kept)) << tail;
    EXPECT_EQ(got.find_first_not_of('\0', kept), std::string::npos) << tail;
    close_run_semaphores();
    free_receive_buffers();
    file_input_state.store(2);
  }
}

// F3 pressed while real-time playback waits out its lead (four and a half
// block periods after the first five blocks): fast processing starts then,
// not when the wait would have ended.
TEST_F(Playback, FastProcessingSwitchedOnDuringTheLeadWaitStartsAtOnce)
{
  // A narrow first FFT: blocks of 8192 frames at 48 kHz, 0.17 s each.
  genparm.first_fft_bandwidth = 2;
  std::string head = plain_header();
  int bytes = playback_block_bytes();
  double period = 1.0 / snd[RXAD].interrupt_rate;
  ASSERT_GE(period, 0.15);
  write_file("lead.raw", head + std::string(size_t(40 * bytes), '\x11'));
  ASSERT_EQ(open_raw_recording("lead.raw"), 0);
  allocate();
  chain_reader reader;
  reader.start();
  thread_status[THREAD_WDSP].store(THRSTAT_SEM_WAIT);
  thread_status[THREAD_SCRE].store(THRSTAT_PAUSED);
  thread_status[THREAD_NDSP].store(THRSTAT_SEM_WAIT);
  thread_command[THREAD_RXFI].store(THRCMD_RUN);
  std::thread rxfi(file_input_thread);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto blocks = [] { return playback_block_count.load(); };
  while (blocks() < 6 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Well inside the wait that follows the sixth block.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  double at_f3 = blocks();
  auto f3 = std::chrono::steady_clock::now();
  fast_processing.store(1);
  // The next block (or the end of the recording, which counts anew).
  while (blocks() == at_f3 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - f3).count();
  stop_playback(&rxfi, &reader);
  EXPECT_EQ(at_f3, 6);
  // Against the rest of a wait of four block periods without it.
  EXPECT_LT(waited, period) << "blocks at F3: " << at_f3;
}

TEST_F(Playback, RepeatPlaysFromTheChosenStartBlockAgain)
{
  int bytes = playback_block_bytes();
  std::string head = plain_header();
  std::string data;
  for (int b = 0; b < 6; b++) data += std::string(size_t(bytes), char('A' + b));
  write_file("rep.raw", head + data);
  ASSERT_EQ(open_raw_recording("rep.raw"), 0);
  recording_repeat = 1;
  recording_data_pos.store(int64_t(head.size()));
  playback_start_block.store(2);
  playback_start_pos.store(int64_t(head.size()) + 2 * bytes);
  playback_stop_block.store(4);
  allocate();
  chain_reader reader;
  reader.start();
  fast_processing.store(1);
  thread_status[THREAD_WDSP].store(THRSTAT_SEM_WAIT);
  thread_status[THREAD_SCRE].store(THRSTAT_SEM_WAIT);
  thread_status[THREAD_NDSP].store(THRSTAT_SEM_WAIT);
  thread_command[THREAD_RXFI].store(THRCMD_RUN);
  std::thread rxfi(file_input_thread);
  while (reader.stream.size() < size_t(30 * bytes)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  stop_playback(&rxfi, &reader);
  // Blocks C and D, the stop block's redelivery with its last 500 bytes
  // cleared, then C and D again ...
  std::string s = reader.stream.substr(0, size_t(20 * bytes));
  for (size_t b = 0; b < 20; b++) {
    char c = s[b * size_t(bytes)];
    EXPECT_TRUE(c == 'C' || c == 'D') << "block " << b << " is " << int(c);
  }
  EXPECT_EQ(s.compare(0, size_t(bytes), data, size_t(2 * bytes), size_t(bytes)), 0);
}

TEST_F(Playback, StartTimeBeforeTheRecordingTakesTheNextDay)
{
  set_rx_input(48000, 1, 0);
  file_input_state.store(2);
  allocate();
  int bytes = snd[RXAD].block_bytes;
  int frames = snd[RXAD].block_frames;
  std::string head = plain_header();
  // Two minutes from 23:59:00.
  int blocks = int(120.0 * 48000 / frames) + 1;
  write_file("night.raw", head + std::string(size_t(blocks) * size_t(bytes), 'n'));
  ASSERT_EQ(open_raw_recording("night.raw"), 0);
  recording_start = 23 * 3600 + 59 * 60;
  recording_data_pos.store(int64_t(head.size()));
  run_answering([] { edit_playback_times(); }, "00.00.00\r\r");
  double want = std::rint(60.0 * 48000 / frames);
  EXPECT_EQ(playback_start_block.load(), want);
  EXPECT_EQ(playback_start_pos.load(), int64_t(head.size()) + int64_t(want) * bytes);
  EXPECT_EQ(ftello(raw_file), playback_start_pos.load());
  EXPECT_EQ(playback_stop_block.load(), -1);
  EXPECT_EQ(playback_paused.load(), 0);
  EXPECT_TRUE(was_shown(0, 8, "File starts at: 23.59.00"));
  EXPECT_TRUE(was_shown(7, 9, "ends at: 00.01.00"));
}

}  // namespace
