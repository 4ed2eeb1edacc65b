// The wave-audio layer and the sound input and output built on it, end to
// end through ALSA's file plugin: capture blocks carry the files' samples,
// output blocks reach the output file, the device lists show the
// configuration's devices.
#include <gtest/gtest.h>

#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "frame/errors.h"
#include "frame/fonts/fonts.h"
#include "frame/mode_params.h"
#include "frame/screen.h"
#include "frame/services.h"
#include "frame/threads.h"
#include "frame/userint.h"
#include "graphs/wide_graph.h"
#include "io/portaudio_out.h"
#include "io/wave_audio.h"
#include "platform/sync.h"
#include "rxchain/baseband.h"
#include "rxchain/input_path.h"
#include "rxchain/output_resampler.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"
#include "tests/eventually.h"
#include "tests/io/sound_env.h"
#include "tests/rxchain/rx_settings.h"

using namespace sound_env;

namespace {

::testing::Environment* const sound_environment = ::testing::AddGlobalTestEnvironment(new Environment);

// ---- device lists -----------------------------------------------------------------

TEST(WaveDevices, ListsShowTheConfiguredDevicesInNameOrder)
{
  for (bool capture : {true, false}) {
    SCOPED_TRACE(capture ? "capture" : "playback");
    int n = capture ? wave_in_device_count() : wave_out_device_count();
    ASSERT_LE(n, wave_max_devices);
    std::vector<std::string> names;
    for (int i = 0; i < n; i++) {
      wave_caps caps;
      int r = capture ? wave_in_caps(i, &caps) : wave_out_caps(i, &caps);
      std::string name = caps.name;
      if (name.rfind("tvk_", 0) == 0) names.push_back(name);
      bool playback_device = name == "tvk_out" || name == "tvk_pa";
      // The capture devices are capture only; the file devices also capture.
      if (name == "tvk_broken" || (name.rfind("tvk_", 0) == 0 && !playback_device && !capture)) {
        EXPECT_NE(r, wave_ok) << name;
      } else if (name.rfind("tvk_", 0) == 0) {
        EXPECT_EQ(r, wave_ok) << name;
        if (!capture) {
          EXPECT_EQ(caps.formats, wave_caps_8bit | wave_caps_16bit) << name;
        }
      }
    }
    EXPECT_EQ(names, configured_names());
    wave_caps caps;
    EXPECT_EQ(capture ? wave_in_caps(n, &caps) : wave_out_caps(n, &caps), wave_bad_device);
    // Counting again keeps the numbers.
    EXPECT_EQ(wave_device_number("tvk_st16_a", capture), wave_device_number("tvk_st16_a", capture));
  }
}

// ---- capture ---------------------------------------------------------------------

// Runs RxAD on its own thread until done() holds (or an error, or a
// generous limit), then stops it as its controller does. The pipes get
// zeros meanwhile, so that a device waiting for data lets the stop through.
// at_start runs once the thread is started.
void run_rxad_until(const std::function<bool()>& done, const std::function<void()>& at_start = {})
{
  thread_command[THREAD_RXAD] = THRCMD_RUN;
  std::thread rxad(rx_audio_input_thread);
  if (at_start) at_start();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done() && error_number.load() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  thread_command[THREAD_RXAD] = THRCMD_STOP;
  std::vector<uint8_t> zeros(4096, 0);
  while (thread_status[THREAD_RXAD].load() != THRSTAT_RETURNED) {
    for (int k = 0; k < 2; k++)
      if (write(fifo_fd()[k], zeros.data(), zeros.size()) < 0) {
      }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  thread_command[THREAD_RXAD] = THRCMD_IDLE;
  rxad.join();
  drain_fifos();
}

struct CaptureCase {
  const char* name;
  bool two_devices;
  int ad_channels;
  int input_mode;
  int native_alsa;
};

class CaptureTest : public ::testing::TestWithParam<CaptureCase> {
 protected:
  saved_settings keep;
  void SetUp() override
  {
    set_rx_test_settings();
    // The receive start writes its warnings on the screen.
    ASSERT_TRUE(set_screen_size(screen_width, screen_height));
    build_palette();
    select_font(1);
    drain_fifos();
  }
  void TearDown() override
  {
    if (os_semaphore_is_open(&semaphore_table[SEM_TIMF1])) close_run_semaphores();
    free_receive_buffers();
    thread_command[THREAD_RXAD] = 0;
    thread_status[THREAD_RXAD] = 0;
    thread_command[THREAD_SCRE] = 0;
    thread_status[THREAD_SCRE] = 0;
    error_number = 0;
    kill_flag = 0;
  }
  // Sizes and allocates a run that captures from the pipe devices.
  void start(const CaptureCase& c)
  {
    ui.rx_ad_channels = c.ad_channels;
    ui.rx_rf_channels = (c.input_mode & 2) ? 2 : 1;
    ui.rx_input_mode = c.input_mode;
    ui.native_alsa = c.native_alsa;
    int first = wave_device_number("tvk_fifo_a", true);
    int second = wave_device_number("tvk_fifo_b", true);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    ui.rx_ad_device_no = c.two_devices ? second * 256 + first + 256 : first;
    ASSERT_EQ(compute_receive_sizes(), receive_sizes_done);
    allocate_receive_buffers(1);
    ASSERT_NE(receive_block_handle, nullptr);
    create_run_semaphores();
    ASSERT_GT(snd[RXAD].block_bytes, 0);
  }
};

// Frames of device d: its share of the channels, 16-bit or 24 bits on top
// of 32.
std::vector<uint8_t> device_samples(const CaptureCase& c, int d, size_t frames)
{
  std::vector<uint8_t> v;
  int per_device = c.ad_channels / (c.two_devices ? 2 : 1);
  for (size_t k = 0; k < frames; k++)
    for (int ch = 0; ch < per_device; ch++) {
      if (c.input_mode & 1) {
        int32_t s = sample32(int(k), ch + 8 * d);
        v.insert(v.end(), reinterpret_cast<uint8_t*>(&s), reinterpret_cast<uint8_t*>(&s) + 4);
      } else {
        int16_t s = sample16(d, int(k), ch);
        v.insert(v.end(), reinterpret_cast<uint8_t*>(&s), reinterpret_cast<uint8_t*>(&s) + 2);
      }
    }
  return v;
}

// The bytes the input blocks must hold: each frame the first device's
// samples, then the second's.
std::vector<uint8_t> interleaved(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t chunk)
{
  std::vector<uint8_t> v;
  for (size_t i = 0; i < a.size(); i += chunk) {
    v.insert(v.end(), a.begin() + long(i), a.begin() + long(i + chunk));
    v.insert(v.end(), b.begin() + long(i), b.begin() + long(i + chunk));
  }
  return v;
}

constexpr int blocks_given = 12;  // more than the capture queue holds

TEST_P(CaptureTest, InputBlocksCarryTheSamplesGiven)
{
  const CaptureCase& c = GetParam();
  start(c);
  int block_bytes = snd[RXAD].block_bytes;
  // Two blocks more than compared, so that the last one compared is whole
  // whatever the device's period.
  size_t frames = size_t(blocks_given + 2) * size_t(block_bytes) / size_t(snd[RXAD].framesize);
  std::vector<uint8_t> a = device_samples(c, 0, frames);
  std::vector<uint8_t> want = a;
  ASSERT_TRUE(write_fifo(0, a));
  if (c.two_devices) {
    std::vector<uint8_t> b = device_samples(c, 1, frames);
    ASSERT_TRUE(write_fifo(1, b));
    want = interleaved(a, b, size_t(snd[RXAD].framesize / 2));
  }
  want.resize(size_t(blocks_given * block_bytes));
  int total_before = rx_input_blocks_total.load();
  run_rxad_until([&] { return rx_input_blocks_total.load() - total_before >= blocks_given; });
  EXPECT_EQ(error_number.load(), 0);
  EXPECT_GE(rx_input_blocks_total.load() - total_before, blocks_given);
  EXPECT_EQ(rx_input_open.load(), 0);
  EXPECT_EQ(rx_input2_open.load(), 0);
  EXPECT_TRUE(std::equal(want.begin(), want.end(), timf1))
      << "first difference at byte " << std::mismatch(want.begin(), want.end(), timf1).first - want.begin();
}

INSTANTIATE_TEST_SUITE_P(Devices, CaptureTest,
                         ::testing::Values(CaptureCase{"OneDeviceTwoChannels16", false, 2, 4, 0},
                                           CaptureCase{"OneDeviceExtended24", false, 2, 4 | 1, 1},
                                           CaptureCase{"TwoMonoDevices", true, 2, 2, 0},
                                           CaptureCase{"TwoStereoDevices", true, 4, 6, 0}),
                         [](const ::testing::TestParamInfo<CaptureCase>& i) {
                           return std::string(i.param.name);
                         });

// RxAD held before its loop (it waits for the screen thread) while a
// device that delivers at once fills every queued buffer: the passes that
// find the queue full show the overrun line with a running count.
TEST_F(CaptureTest, AnOverrunIsShownWithARunningCount)
{
  CaptureCase c{"overrun", false, 2, 4, 0};
  start(c);
  // A device that delivers at once: the file one.
  ui.rx_ad_device_no = wave_device_number("tvk_st16_a", true);
  ASSERT_GE(ui.rx_ad_device_no, 0);
  int overruns_before = input_overrun_count.load();
  std::string line_before = wide_graph_message_text[3];
  input_overrun_count = 0;
  wide_graph_message_text[3][0] = 0;
  thread_command[THREAD_SCRE] = THRCMD_RUN;
  thread_status[THREAD_SCRE] = THRSTAT_IDLE;
  int total_before = rx_input_blocks_total.load();
  std::thread release([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    thread_status[THREAD_SCRE] = THRSTAT_RUNNING;
  });
  run_rxad_until([&] { return rx_input_blocks_total.load() - total_before >= blocks_given; });
  release.join();
  EXPECT_EQ(error_number.load(), 0);
  int count = input_overrun_count.load();
  EXPECT_GE(count, 1);
  EXPECT_EQ(std::string(wide_graph_message_text[3]), "RX OVERRUN_ERROR " + std::to_string(count));
  input_overrun_count = overruns_before;
  snprintf(wide_graph_message_text[3], wide_graph_message_size, "%s", line_before.c_str());
}

// The device's notification stores the filled buffer before it signals, so
// the input can take that buffer on an earlier signal and then wake on its
// own one with nothing to take. That wake must wait on, not find the header
// at the read position still queued (internal error 1225); the blocks that
// come later are taken whole and in order.
TEST_F(CaptureTest, ASignalForABufferAlreadyTakenWaitsForTheNextOne)
{
  CaptureCase c{"late signal", false, 2, 4, 0};
  start(c);
  int block_bytes = snd[RXAD].block_bytes;
  size_t frames = size_t(blocks_given + 2) * size_t(block_bytes) / size_t(snd[RXAD].framesize);
  std::vector<uint8_t> samples = device_samples(c, 0, frames);
  int total_before = rx_input_blocks_total.load();
  run_rxad_until(
      [&] { return rx_input_blocks_total.load() - total_before >= blocks_given; },
      [&] {
        // The open clears a signal left from before: give the
        // late one only after it, while nothing is filled.
        ASSERT_TRUE(eventually([] { return thread_status[THREAD_RXAD].load() == THRSTAT_RUNNING; }));
        os_event* ready = os_event_create("rxin1_buf");
        os_event_set(ready);
        // Until the input has woken on it: a look that finds it
        // still set gives it back.
        ASSERT_TRUE(eventually([&] {
          if (os_event_wait(ready, 0) != 0) return true;
          os_event_set(ready);
          return false;
        }));
        ASSERT_TRUE(write_fifo(0, samples));
      });
  EXPECT_EQ(error_number.load(), 0);
  EXPECT_GE(rx_input_blocks_total.load() - total_before, blocks_given);
  EXPECT_TRUE(std::equal(samples.begin(), samples.begin() + long(blocks_given * block_bytes), timf1))
      << "first difference at byte "
      << std::mismatch(samples.begin(), samples.end(), timf1).first - samples.begin();
}

TEST(CaptureOpen, RefusalsAreInternalErrorsAndOpenNothing)
{
  saved_settings keep;
  struct Case {
    const char* name;
    int device;  // -1: the broken one
    int input_mode;
    int native_alsa;
    int error;
  };
  const Case cases[] = {
      {"24 bits without the extended format", 0, 1, 0, 1157},
      {"device past the list", 1000, 0, 0, 1146},
      {"device that can't be opened", -1, 0, 0, 1147},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_rx_test_settings();
    ui.rx_ad_channels = 2;
    ui.rx_input_mode = c.input_mode;
    ui.native_alsa = c.native_alsa;
    ui.rx_ad_device_no = c.device >= 0 ? c.device : wave_device_number("tvk_broken", true);
    snd[RXAD].block_bytes = 4096;
    snd[RXAD].framesize = 4;
    open_rx_audio_input();
    EXPECT_EQ(error_number.load(), c.error);
    EXPECT_EQ(rx_input_open.load(), 0);
    close_rx_audio_input();
    error_number = 0;
  }
}

TEST(CaptureOpen, TheSetUpsTestOpenQueuesAtLeastFourBuffersAndCloses)
{
  saved_settings keep;
  set_rx_test_settings();
  ui.rx_ad_channels = 2;
  ui.rx_ad_device_no = wave_device_number("tvk_st16_a", true);
  snd[RXAD].block_bytes = 4096;
  snd[RXAD].framesize = 4;
  open_rx_audio_input();
  ASSERT_EQ(error_number.load(), 0);
  EXPECT_EQ(rx_input_open.load(), 1);
  EXPECT_EQ(rx_input_buffer_count, 4);
  EXPECT_EQ(capture_format.format_tag, wave_format_pcm);
  EXPECT_EQ(capture_format.block_align, 4);
  EXPECT_EQ(capture_format.avg_bytes_per_sec, 48000u * 4);
  // Nothing takes the filled buffers: the layer just stops filling.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  open_rx_audio_input();
  EXPECT_EQ(error_number.load(), 869233);
  error_number = 0;
  close_rx_audio_input();
  EXPECT_EQ(rx_input_open.load(), 0);
  EXPECT_EQ(rx_input_event_exists.load(), 0);
}

TEST(CaptureFormat, FieldsFollowWidthAndExtendedSwitch)
{
  saved_settings keep;
  struct Case {
    int native_alsa, channels, bits;
    uint16_t tag, block_align, container, valid, extra;
  };
  const Case cases[] = {
      {0, 2, 16, wave_format_pcm, 4, 16, 16, 0},
      {1, 2, 16, wave_format_extensible, 4, 16, 16, 22},
      {1, 2, 24, wave_format_extensible, 8, 32, 24, 22},
      {1, 1, 24, wave_format_extensible, 4, 32, 24, 22},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channels * 100 + c.bits);
    set_rx_test_settings();
    ui.native_alsa = c.native_alsa;
    set_capture_format(c.channels, c.bits);
    EXPECT_EQ(capture_format.format_tag, c.tag);
    EXPECT_EQ(capture_format.block_align, c.block_align);
    EXPECT_EQ(capture_format.bits_per_sample, c.container);
    EXPECT_EQ(capture_format.valid_bits_per_sample, c.valid);
    EXPECT_EQ(capture_format.extra_size, c.extra);
    EXPECT_EQ(capture_format.avg_bytes_per_sec, 48000u * c.block_align);
    EXPECT_EQ(capture_format.channel_mask, 7u);
    EXPECT_EQ(memcmp(capture_format.sub_format, wave_subformat_pcm, 16), 0);
  }
  set_rx_test_settings();
  ui.native_alsa = 0;
  set_capture_format(2, 24);
  EXPECT_EQ(error_number.load(), 2654844);
  error_number = 0;
}

// ---- output ------------------------------------------------------------------

struct OutputFixture : ::testing::Test {
  saved_settings keep;
  std::vector<uint8_t> ring;
  void SetUp() override
  {
    set_rx_test_settings();
    rx_da_bytes = 2;
    rx_da_channels = 1;
    genparm.output_sampling_speed = 8000;
    receive_block_time = 0.1f;
    baseband_block_time = 0;
    ring.assign(65536, 0);
    for (size_t i = 0; i < ring.size(); i++) ring[i] = uint8_t(i * 7 + i / 256);
    rx_output_ring = ring.data();
    rx_output_size = int(ring.size());
    rx_output_mask = rx_output_size - 1;
    rx_output_read_pos = 0;
    rx_output_write_pos = 0;
    thread_command[THREAD_RXDB] = THRCMD_RUN;
  }
  void TearDown() override
  {
    close_rx_audio_output();
    ui.native_alsa = 0;
    start_or_stop_portaudio();
    rx_output_ring = nullptr;
    rx_output_size = 0;
    rx_output_mask = 0;
    thread_command[THREAD_RXDB] = 0;
    thread_command[THREAD_RXDA] = 0;
    error_number = 0;
  }
  static void wait_until(const std::function<bool()>& done)
  {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Where want begins in the file; npos when it isn't there.
  static size_t find(const std::vector<uint8_t>& file, const uint8_t* want, size_t bytes)
  {
    auto it = std::search(file.begin(), file.end(), want, want + bytes);
    return it == file.end() ? std::string::npos : size_t(it - file.begin());
  }
};

TEST_F(OutputFixture, BlockSizesFollowTheRateLimits)
{
  struct Case {
    int speed;
    float block_time;
    int max_dma_rate;
    int block_frames;
    float interrupt_rate;
    int buffer_blocks;
  };
  const Case cases[] = {
      {48000, 0.1f, 1000, 4096, 48000.0f / 4096, 8},
      // The floor of 10 blocks per second is applied last and wins.
      {48000, 0.1f, 5, 4096, 48000.0f / 4096, 8},
      // A rate limit of 0 counts as 10 (the halving would never end).
      {48000, 0.1f, 0, 4096, 48000.0f / 4096, 8},
      {8000, 0.1f, 1000, 512, 15.625f, 8},
      {192000, 0.01f, 1000, 2048, 93.75f, 32},
      {8000, 0.001f, 1000, 32, 250.0f, 128},
      {8000, 0.001f, 100, 128, 62.5f, 32},
  };
  ui.rx_da_device_no = wave_device_number("tvk_out", false);
  ASSERT_GE(ui.rx_da_device_no, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speed * 10 + c.max_dma_rate);
    genparm.output_sampling_speed = c.speed;
    receive_block_time = c.block_time;
    ui.max_dma_rate = c.max_dma_rate;
    open_rx_audio_output();
    ASSERT_EQ(rx_output_state.load(), 0);
    const snd_record& r = snd[RXDA];
    EXPECT_EQ(r.block_frames, c.block_frames);
    EXPECT_FLOAT_EQ(r.interrupt_rate, c.interrupt_rate);
    EXPECT_EQ(r.buffer_blocks, c.buffer_blocks);
    EXPECT_EQ(r.framesize, 2);
    EXPECT_EQ(r.block_bytes, 2 * c.block_frames);
    EXPECT_EQ(r.buffer_bytes, r.buffer_blocks * r.block_bytes);
    EXPECT_EQ(r.buffer_frames, r.buffer_blocks * r.block_frames);
    EXPECT_EQ(rx_output_free_header_count(), r.buffer_blocks);
    close_rx_audio_output();
    EXPECT_EQ(rx_output_state.load(), -1);
  }
}

TEST_F(OutputFixture, WaveOutputWritesTheRingsBlocksToTheDevice)
{
  std::string file = path_of("out_wave.raw");
  ui.rx_da_device_no = wave_device_number("tvk_out", false);
  ui.max_dma_rate = 1000;
  open_rx_audio_output();
  ASSERT_EQ(rx_output_state.load(), 0);
  int block = snd[RXDA].block_bytes;
  // A second open leaves the first in force.
  open_rx_audio_output();
  EXPECT_EQ(rx_output_state.load(), 0);
  const int blocks = 20;  // more than the device queue holds
  for (int i = 0; i < blocks; i++) EXPECT_EQ(write_rx_audio_block(ring.data() + i * block), 0);
  wait_until([] { return rx_output_free_header_count() == snd[RXDA].buffer_blocks; });
  close_rx_audio_output();
  EXPECT_EQ(rx_output_state.load(), -1);
  EXPECT_EQ(error_number.load(), 0);
  std::vector<uint8_t> out = read_file(file);
  ASSERT_EQ(out.size(), size_t(blocks * block));
  EXPECT_TRUE(std::equal(out.begin(), out.end(), ring.begin()));
}

// The output record counts the headers the device has not played yet.
TEST_F(OutputFixture, OutputRecordFollowsTheQueuedHeaders)
{
  ui.rx_da_device_no = wave_device_number("tvk_out", false);
  ui.max_dma_rate = 1000;
  open_rx_audio_output();
  ASSERT_EQ(rx_output_state.load(), 0);
  snd_record& r = snd[RXDA];
  const int n = r.buffer_blocks;
  update_sound_buffer_record(RXDA);
  EXPECT_EQ(r.free_frames.load(), r.buffer_frames);
  EXPECT_EQ(r.queued_frames.load(), 0);
  // Each block plays for 64 ms; at most the first can have finished when
  // the record is read right after the whole queue was filled.
  for (int i = 0; i < n; i++) write_rx_audio_block(ring.data() + i * r.block_bytes);
  update_sound_buffer_record(RXDA);
  EXPECT_EQ(r.free_frames.load() % r.block_frames, 0);
  EXPECT_LE(r.free_frames.load(), 2 * r.block_frames);
  EXPECT_EQ(r.queued_frames.load() + r.free_frames.load(), r.buffer_frames);
  EXPECT_EQ(r.queued_bytes.load(), r.queued_frames.load() * r.framesize);
  // Once played, every header is free again.
  wait_until([] { return rx_output_free_header_count() == snd[RXDA].buffer_blocks; });
  update_sound_buffer_record(RXDA);
  EXPECT_EQ(r.free_frames.load(), r.buffer_frames);
  // A single block, less than the device starts on by itself, plays too.
  write_rx_audio_block(ring.data());
  wait_until([] { return rx_output_free_header_count() == snd[RXDA].buffer_blocks; });
  EXPECT_EQ(rx_output_free_header_count(), n);
  close_rx_audio_output();
  // Without wave headers there is nothing to count.
  EXPECT_EQ(rx_output_free_header_count(), -1);
  EXPECT_EQ(error_number.load(), 0);
}

TEST_F(OutputFixture, ResetReturnsEveryQueuedBlockAndCloseSucceeds)
{
  ui.rx_da_device_no = wave_device_number("tvk_out", false);
  ui.max_dma_rate = 1000;
  open_rx_audio_output();
  ASSERT_EQ(rx_output_state.load(), 0);
  int n = snd[RXDA].buffer_blocks;
  for (int i = 0; i < n; i++) write_rx_audio_block(ring.data() + i * snd[RXDA].block_bytes);
  reset_rx_audio_output();
  EXPECT_EQ(rx_output_free_header_count(), n);
  EXPECT_EQ(error_number.load(), 0);
  close_rx_audio_output();
  EXPECT_EQ(error_number.load(), 0);
  // Reset of a closed output is an internal error.
  reset_rx_audio_output();
  EXPECT_EQ(error_number.load(), 745251);
}

TEST_F(OutputFixture, PortAudioPlaysWholeBlocksAndLeavesTheLastOne)
{
  std::string file = path_of("out_pa.raw");
  ui.native_alsa = 4;
  start_or_stop_portaudio();
  ASSERT_EQ(portaudio_ready.load(), 1);
  ui.rx_da_device_no = portaudio_device_number("tvk_pa");
  ASSERT_GE(ui.rx_da_device_no, 0);
  ui.max_dma_rate = 1000;
  // The ring holds three blocks before the stream starts.
  genparm.output_sampling_speed = 8000;
  receive_block_time = 0.1f;
  rx_output_write_pos = 3 * 1024;
  open_rx_audio_output();
  ASSERT_EQ(rx_output_state.load(), 1);
  int block = snd[RXDA].block_bytes;
  ASSERT_EQ(block, 1024);
  int device = ui.rx_da_device_no;
  open_rx_audio_output();
  EXPECT_EQ(rx_output_state.load(), 1);
  EXPECT_EQ(ui.rx_da_device_no, device);
  wait_until([block] { return rx_output_read_pos.load() == 2 * block && rx_output_min_fill.load() == 0; });
  EXPECT_EQ(rx_output_read_pos.load(), 2 * block);
  close_rx_audio_output();
  EXPECT_EQ(rx_output_state.load(), -1);
  EXPECT_EQ(error_number.load(), 0);
  std::vector<uint8_t> out = read_file(file);
  size_t at = find(out, ring.data(), size_t(2 * block));
  ASSERT_NE(at, std::string::npos);
  // Around them only silence: the third block stays in the ring.
  for (size_t i = 0; i < out.size(); i++)
    if (i < at || i >= at + size_t(2 * block)) {
      ASSERT_EQ(out[i], 0) << i;
    }
}

TEST_F(OutputFixture, PortAudioPlaysSilenceWhileTheOutputThreadPauses)
{
  ui.native_alsa = 4;
  start_or_stop_portaudio();
  ASSERT_EQ(portaudio_ready.load(), 1);
  ui.rx_da_device_no = portaudio_device_number("tvk_pa");
  ASSERT_GE(ui.rx_da_device_no, 0);
  ui.max_dma_rate = 1000;
  rx_output_write_pos = 8 * 1024;
  thread_command[THREAD_RXDA] = THRCMD_PAUSE;
  open_rx_audio_output();
  ASSERT_EQ(rx_output_state.load(), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(rx_output_read_pos.load(), 0);
  thread_command[THREAD_RXDA] = THRCMD_RUN;
  wait_until([] { return rx_output_read_pos.load() == 7 * 1024; });
  EXPECT_EQ(rx_output_read_pos.load(), 7 * 1024);
}

TEST_F(OutputFixture, PortAudioStreamThatCannotOpenDisablesTheOutput)
{
  ui.native_alsa = 4;
  start_or_stop_portaudio();
  ASSERT_EQ(portaudio_ready.load(), 1);
  ui.rx_da_device_no = 9999;
  open_rx_audio_output();
  EXPECT_EQ(rx_output_state.load(), -1);
  EXPECT_EQ(ui.rx_da_device_no, -2);
  // Later opens do nothing.
  open_rx_audio_output();
  EXPECT_EQ(rx_output_state.load(), -1);
  EXPECT_EQ(error_number.load(), 0);
}

TEST(TransmitSound, OpeningTheOutputAlwaysEndsInAnInternalError)
{
  saved_settings keep;
  set_rx_test_settings();
  ui.tx_da_speed = 48000;
  ui.tx_da_channels = 2;
  ui.tx_da_bytes = 2;
  ui.tx_da_device_no = wave_device_number("tvk_out", false);
  open_tx_audio_output();
  EXPECT_EQ(error_number.load(), 1237);
  EXPECT_EQ(tx_output_state.load(), -1);
  error_number = 0;
  ui.tx_da_device_no = 1000;
  open_tx_audio_output();
  EXPECT_EQ(error_number.load(), 1234);
  error_number = 0;
  uint8_t buffer[4] = {9, 9, 9, 9};
  read_tx_audio_input(buffer);
  EXPECT_EQ(buffer[0], 0);
  buffer[0] = 9;
  write_tx_audio_output(buffer);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(buffer[1], 9);
}

}  // namespace
