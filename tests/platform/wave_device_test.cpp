// The wave-audio layer's semantics on ALSA's null device: notifications,
// done and queued flags, reset, close and the format checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <alsa/asoundlib.h>

#include <cstdlib>
#include <fstream>

#include "platform/wave_device.h"
#include "tests/eventually.h"
#include "tests/scratch_dir.h"

namespace {

// Finds the index of ALSA's "null" device in the capture or the playback list, or -1 if it isn't
// there. The two lists are numbered separately, so an index from one must not be used in the
// other.
int null_device(bool capture)
{
  int n = capture ? wave_in_device_count() : wave_out_device_count();
  for (int i = 0; i < n; i++) {
    wave_caps caps;
    if ((capture ? wave_in_caps(i, &caps) : wave_out_caps(i, &caps)) == wave_ok &&
        strcmp(caps.name, "null") == 0)
      return i;
  }
  return -1;
}

// Builds a consistent 16-bit format. Two channels at 48000 give a block of 4 bytes and 192000
// bytes per second.
wave_format pcm16(int channels, int rate)
{
  wave_format f{};
  f.format_tag = wave_format_pcm;
  f.channels = uint16_t(channels);
  f.samples_per_sec = uint32_t(rate);
  f.bits_per_sample = 16;
  f.block_align = uint16_t(2 * channels);
  f.avg_bytes_per_sec = f.samples_per_sec * f.block_align;
  return f;
}

// What the notifications said, in order.
struct record {
  // Held for both writing and reading, so that notifications may come from a thread other than the
  // test's.
  std::mutex lock;
  std::vector<int> messages;
  std::vector<wave_header*> headers;
};

// The user pointer is the record given at open, which therefore has to outlive the device.
void note(wave_device*, int message, wave_header* header, void* user)
{
  auto* r = static_cast<record*>(user);
  std::lock_guard<std::mutex> g(r->lock);
  r->messages.push_back(message);
  r->headers.push_back(header);
}

// Looks up the null device for both directions before each test and skips the test if either is
// missing, so the bodies can use both indexes unchecked.
class WaveNull : public ::testing::Test {
 protected:
  void SetUp() override
  {
    in = null_device(true);
    out = null_device(false);
    if (in < 0 || out < 0) GTEST_SKIP() << "no null device in the ALSA configuration";
  }
  int in = -1, out = -1;
};

TEST_F(WaveNull, CaptureFillsTheQueuedBuffersInOrderAndResetReturnsTheRest)
{
  record r;
  wave_format f = pcm16(2, 48000);
  wave_device* d = nullptr;
  ASSERT_EQ(wave_in_open(&d, in, &f, note, &r), wave_ok);
  // The 0xee filling marks bytes that no capture has touched, which is checked for the last two
  // buffers at the end.
  std::vector<uint8_t> data(4 * 1024, 0xee);
  wave_header h[4] = {};
  for (int i = 0; i < 4; i++) {
    h[i].data = data.data() + i * 1024;
    h[i].length = 1024;
    ASSERT_EQ(wave_in_prepare(d, &h[i]), wave_ok);
  }
  // Not started: the queued buffers wait.
  for (int i = 0; i < 2; i++) ASSERT_EQ(wave_in_add(d, &h[i]), wave_ok);
  // A buffer still in the queue is refused, so it can't be filled or reported twice.
  EXPECT_EQ(wave_in_add(d, &h[0]), wave_still_queued);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(h[0].flags.load() & (wave_flag_done | wave_flag_queued), wave_flag_queued);
  ASSERT_EQ(wave_in_start(d), wave_ok);
  // Waiting for the second buffer is enough, because the buffers are filled in the order in which
  // they were queued.
  ASSERT_TRUE(eventually([&] { return (h[1].flags.load() & wave_flag_done) != 0; }));
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(h[i].bytes_recorded, 1024u);
    EXPECT_EQ(h[i].flags.load() & wave_flag_queued, 0u);
  }
  // After a reset, buffers come back done without being filled.
  wave_in_reset(d);
  for (int i = 2; i < 4; i++) ASSERT_EQ(wave_in_add(d, &h[i]), wave_ok);
  // The first reset stopped the capture, so these two buffers only wait; this second reset hands
  // them back, done but with 0 bytes recorded.
  wave_in_reset(d);
  for (int i = 2; i < 4; i++) {
    EXPECT_EQ(h[i].flags.load() & (wave_flag_done | wave_flag_queued), wave_flag_done);
    EXPECT_EQ(h[i].bytes_recorded, 0u);
  }
  // The third buffer starts at byte 2048, after two of 1024.
  EXPECT_TRUE(std::all_of(data.begin() + 2048, data.end(), [](uint8_t b) { return b == 0xee; }));
  // The device is closed before the lock is taken: the close sends a notification of its own, and
  // that needs the same lock.
  ASSERT_EQ(wave_in_close(d), wave_ok);
  std::lock_guard<std::mutex> g(r.lock);
  std::vector<int> want = {wave_msg_open, wave_msg_data, wave_msg_data,
                           wave_msg_data, wave_msg_data, wave_msg_close};
  EXPECT_EQ(r.messages, want);
  // Open and close carry no header. Each buffer appears once, in queue order, whether it was
  // filled or returned by a reset.
  std::vector<wave_header*> order = {nullptr, &h[0], &h[1], &h[2], &h[3], nullptr};
  EXPECT_EQ(r.headers, order);
}

TEST_F(WaveNull, PlaybackClearsTheQueuedFlagOnceTheDeviceTookTheBlock)
{
  record r;
  wave_format f = pcm16(1, 8000);
  wave_device* d = nullptr;
  ASSERT_EQ(wave_out_open(&d, out, &f, note, &r), wave_ok);
  std::vector<uint8_t> data(2 * 512, 1);
  wave_header h[2] = {};
  for (int i = 0; i < 2; i++) {
    h[i].data = data.data() + i * 512;
    h[i].length = 512;
    ASSERT_EQ(wave_out_prepare(d, &h[i]), wave_ok);
    ASSERT_EQ(wave_out_write(d, &h[i]), wave_ok);
  }
  // The flags of both blocks are combined, so the result is zero only when neither is queued any
  // more.
  ASSERT_TRUE(eventually([&] { return ((h[0].flags.load() | h[1].flags.load()) & wave_flag_queued) == 0; }));
  EXPECT_NE(h[1].flags.load() & wave_flag_done, 0u);
  // Both blocks are already done, so this reset must not report them again; the message list below
  // has just two done entries.
  EXPECT_EQ(wave_out_reset(d), wave_ok);
  for (int i = 0; i < 2; i++) EXPECT_EQ(wave_out_unprepare(d, &h[i]), wave_ok);
  // An unprepared block can't be queued.
  EXPECT_NE(wave_out_write(d, &h[0]), wave_ok);
  EXPECT_EQ(wave_out_close(d), wave_ok);
  std::lock_guard<std::mutex> g(r.lock);
  std::vector<int> want = {wave_msg_open, wave_msg_done, wave_msg_done, wave_msg_close};
  EXPECT_EQ(r.messages, want);
}

// The last argument of the open calls asks for a check only, which is why no place for a device,
// no callback and no user pointer are given.
TEST_F(WaveNull, FormatChecksAnswerWithoutOpening)
{
  struct Case {
    const char* name;
    bool capture;
    int device;  // -1: the null device
    wave_format format;
    int result;
  };
  wave_format plain24 = pcm16(2, 48000);
  plain24.bits_per_sample = 32;
  // Two channels of 4 bytes each make a block of 8.
  plain24.block_align = 8;
  wave_format ext24 = plain24;
  // The sample layout stays the same as in the plain format. Only the tag and the extension fields
  // differ, and they decide between accepted and refused.
  ext24.format_tag = wave_format_extensible;
  ext24.valid_bits_per_sample = 24;
  ext24.extra_size = 22;
  wave_format odd_align = pcm16(2, 48000);
  // Two 16-bit channels need a block of 4 bytes, so 3 contradicts the other fields.
  odd_align.block_align = 3;
  wave_format eight = pcm16(1, 8000);
  eight.bits_per_sample = 8;
  eight.block_align = 1;
  const Case cases[] = {
      {"16-bit capture", true, -1, pcm16(2, 48000), wave_ok},
      {"24 bits in 32 extensible", true, -1, ext24, wave_ok},
      {"32-bit plain", true, -1, plain24, wave_bad_format},
      {"block align not channels x bytes", true, -1, odd_align, wave_bad_format},
      {"8-bit playback", false, -1, eight, wave_ok},
      {"8-bit capture", true, -1, eight, wave_bad_format},
      {"device past the list", true, 1000, pcm16(2, 48000), wave_bad_device},
      {"device past the playback list", false, 1000, pcm16(2, 48000), wave_bad_device},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The -1 in the table is replaced by the null device of the case's own direction; 1000 is
    // passed on as it is, to fall past the end of the list.
    int dev = c.device >= 0 ? c.device : (c.capture ? in : out);
    int r = c.capture ? wave_in_open(nullptr, dev, &c.format, nullptr, nullptr, true)
                      : wave_out_open(nullptr, dev, &c.format, nullptr, nullptr, true);
    EXPECT_EQ(r, c.result);
  }
}

// The user's own configuration ($HOME/.asoundrc) names the devices the
// lists add; one that replaces the PCM record by a single value lists
// none of its own and is no crash.
TEST(WaveDeviceLists, TheUsersConfigurationNamesTheListedDevices)
{
  const struct {
    const char* what;
    const char* asoundrc;
    bool listed;
  } cases[] = {
      {"a PCM record of its own", "pcm.tvk_listed { type null }\n", true},
      {"the PCM record replaced by a value", "!pcm type\n", false},
  };
  const char* old = getenv("HOME");
  // The value is copied because a later setenv may invalidate the pointer that getenv returned.
  const std::string old_home = old ? old : "";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    scratch_dir home;
    home.enter("tvk_asoundrc");
    // The temporary stream closes at the end of this statement, so the file is complete before
    // ALSA reads it.
    std::ofstream(home.dir + "/.asoundrc") << c.asoundrc;
    setenv("HOME", home.dir.c_str(), 1);
    // ALSA keeps its parsed configuration in a global cache. Without dropping it, the next count
    // could still see the devices of the previous HOME.
    snd_config_update_free_global();
    bool listed = false;
    for (bool capture : {true, false}) {
      const int n = capture ? wave_in_device_count() : wave_out_device_count();
      EXPECT_GE(n, 0);
      EXPECT_LE(n, wave_max_devices);
      for (int i = 0; i < n; i++) {
        wave_caps caps;
        capture ? wave_in_caps(i, &caps) : wave_out_caps(i, &caps);
        // One match in either direction is enough, and it is kept over both passes.
        listed = listed || strcmp(caps.name, "tvk_listed") == 0;
      }
      wave_caps caps;
      // Valid indexes run from 0 to n - 1, so n itself is the first that must be refused, even
      // when the list is empty.
      EXPECT_EQ(capture ? wave_in_caps(n, &caps) : wave_out_caps(n, &caps), wave_bad_device);
    }
    EXPECT_EQ(listed, c.listed);
    // HOME is put back before the scratch folder is left, so it no longer names that folder.
    setenv("HOME", old_home.c_str(), 1);
    home.leave();
  }
  // The configuration of the other tests again.
  snd_config_update_free_global();
  // Both lists are counted once more now that HOME is restored and the cache dropped.
  wave_in_device_count();
  wave_out_device_count();
}

}  // namespace
