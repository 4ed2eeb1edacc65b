// A sound configuration of the tests' own: ALSA's file plugin over its null
// device, read from $HOME/.asoundrc of a scratch home, with capture
// devices that read known files and playback devices that write files.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <portaudio.h>

#include "frame/mode_params.h"
#include "frame/userint.h"
#include "graphs/wide_graph.h"
#include "platform/wave_device.h"
#include "rxchain/baseband.h"
#include "rxchain/receive_sizes.h"

namespace sound_env {

inline std::filesystem::path& home()
{
  static std::filesystem::path h;
  return h;
}
inline std::string path_of(const char* name) { return (home() / name).string(); }

// Frames of every capture file: one second at 48 kHz.
constexpr int file_frames = 48000;

// 16-bit samples: channel c of frame k (c counts from 0).
inline int16_t sample16(int file, int k, int c)
{
  return int16_t((k * 3 + c * 1000 + file * 7000) % 30011 - 15000);
}
// 24-bit samples on top of a 32-bit word.
inline int32_t sample32(int k, int c)
{
  return int32_t((uint32_t(k) * 2654435u + uint32_t(c) * 977u) & 0xffffffu) << 8;
}

template <typename T>
inline void write_file(const std::string& name, const std::vector<T>& v)
{
  std::ofstream f(name, std::ios::binary);
  f.write(reinterpret_cast<const char*>(v.data()), std::streamsize(v.size() * sizeof(T)));
}

inline std::vector<uint8_t> read_file(const std::string& name)
{
  std::ifstream f(name, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline void write_capture_files()
{
  for (int file = 0; file < 2; file++) {
    for (int channels : {1, 2}) {
      std::vector<int16_t> v;
      for (int k = 0; k < file_frames; k++)
        for (int c = 0; c < channels; c++) v.push_back(sample16(file, k, c));
      write_file(path_of(("in16_" + std::to_string(file) + "_" + std::to_string(channels) + ".raw").c_str()),
                 v);
    }
  }
  std::vector<int32_t> v;
  for (int k = 0; k < file_frames; k++)
    for (int c = 0; c < 2; c++) v.push_back(sample32(k, c));
  write_file(path_of("in32.raw"), v);
}

inline std::string capture_pcm(const char* name, const char* infile)
{
  // Capture only: PortAudio then sees no output channels and doesn't probe
  // the device for playback.
  return std::string("pcm.") + name +
         " {\n  type asym\n  capture.pcm {\n    type file\n    slave.pcm { type null }\n" +
         "    file \"/dev/null\"\n    infile \"" + path_of(infile) + "\"\n    format \"raw\"\n  }\n}\n";
}
inline std::string playback_pcm(const char* name, const char* outfile)
{
  return std::string("pcm.") + name + " {\n  type file\n  slave.pcm { type null }\n  file \"" +
         path_of(outfile) + "\"\n  format \"raw\"\n}\n";
}

// The writing (and reading) ends of the pipes of tvk_fifo_a and tvk_fifo_b.
inline int* fifo_fd()
{
  static int fds[2] = {-1, -1};
  return fds;
}
// Empties both pipes.
inline void drain_fifos()
{
  uint8_t sink[4096];
  for (int k = 0; k < 2; k++)
    while (fifo_fd()[k] >= 0 && read(fifo_fd()[k], sink, sizeof sink) > 0) {
    }
}
// Writes all of bytes into pipe k (they fit in the pipe).
inline bool write_fifo(int k, const std::vector<uint8_t>& bytes)
{
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t r = write(fifo_fd()[k], bytes.data() + done, bytes.size() - done);
    if (r <= 0) return false;
    done += size_t(r);
  }
  return true;
}

// The PCMs of the configuration, in name order.
inline const std::vector<std::string>& configured_names()
{
  static const std::vector<std::string> names = {"tvk_broken", "tvk_fifo_a", "tvk_fifo_b", "tvk_mono_a",
                                                 "tvk_mono_b", "tvk_out",    "tvk_pa",     "tvk_st16_a",
                                                 "tvk_st16_b", "tvk_st32"};
  return names;
}

// with_wave_output false leaves tvk_out out: PortAudio then finds tvk_pa
// as its only output device.
class Environment : public ::testing::Environment {
 public:
  explicit Environment(bool with_wave_output = true) : wave_output(with_wave_output) {}
  void SetUp() override
  {
    std::random_device rd;
    home() = std::filesystem::temp_directory_path() / ("tvk_sound_" + std::to_string(rd()));
    std::filesystem::create_directories(home());
    write_capture_files();
    std::string rc;
    // Two devices that capture what a test writes into their pipes, and
    // wait when it writes nothing: a run then stops after the samples given.
    for (int k = 0; k < 2; k++) {
      std::string pipe = path_of(k ? "fifo_b" : "fifo_a");
      mkfifo(pipe.c_str(), 0600);
      // Held for the whole run, so that opens never wait for a writer.
      fifo_fd()[k] = open(pipe.c_str(), O_RDWR | O_NONBLOCK);
    }
    rc += capture_pcm("tvk_fifo_a", "fifo_a");
    rc += capture_pcm("tvk_fifo_b", "fifo_b");
    rc += capture_pcm("tvk_mono_a", "in16_0_1.raw");
    rc += capture_pcm("tvk_mono_b", "in16_1_1.raw");
    rc += capture_pcm("tvk_st16_a", "in16_0_2.raw");
    rc += capture_pcm("tvk_st16_b", "in16_1_2.raw");
    rc += capture_pcm("tvk_st32", "in32.raw");
    if (wave_output) rc += playback_pcm("tvk_out", "out_wave.raw");
    rc += playback_pcm("tvk_pa", "out_pa.raw");
    // A device that is named but can't be opened.
    rc += "pcm.tvk_broken {\n  type hw\n  card 57\n}\n";
    std::ofstream(home() / ".asoundrc") << rc;
    const char* old = getenv("HOME");
    old_home = old ? old : "";
    setenv("HOME", home().c_str(), 1);
    quiet_sound_library_messages();
  }
  void TearDown() override
  {
    setenv("HOME", old_home.c_str(), 1);
    std::error_code ec;
    std::filesystem::remove_all(home(), ec);
  }

 private:
  bool wave_output;
  std::string old_home;
};

// Puts the settings a sound test changes back as they were.
struct saved_settings {
  user_interface ui_before = ui;
  genparm_record genparm_before = genparm;
  int da_bytes = rx_da_bytes, da_channels = rx_da_channels;
  float block_time = receive_block_time, baseband_time = baseband_block_time;
  ~saved_settings()
  {
    ui = ui_before;
    genparm = genparm_before;
    rx_da_bytes = da_bytes;
    rx_da_channels = da_channels;
    receive_block_time = block_time;
    baseband_block_time = baseband_time;
  }
};

// The number of a device by name in the capture (capture true) or
// playback list; -1 when it is not listed.
inline int wave_device_number(const std::string& name, bool capture)
{
  int n = capture ? wave_in_device_count() : wave_out_device_count();
  for (int i = 0; i < n; i++) {
    wave_caps caps;
    if (capture)
      wave_in_caps(i, &caps);
    else
      wave_out_caps(i, &caps);
    if (name == caps.name) return i;
  }
  return -1;
}

// The PortAudio number of a device by name (the library must be started);
// -1 when it is not listed.
inline int portaudio_device_number(const char* name)
{
  for (int i = 0; i < Pa_GetDeviceCount(); i++) {
    const PaDeviceInfo* d = Pa_GetDeviceInfo(i);
    if (d && d->name && strcmp(d->name, name) == 0) return i;
  }
  return -1;
}

}  // namespace sound_env
