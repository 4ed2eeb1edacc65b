// Any sound configuration of the user ($HOME/.asoundrc): the wave-device
// lists the sound-card set-up shows are read from it. At most 32 devices
// each way, every name terminated within its record and shown on the
// set-up's rows, every capability read and format query answered with
// one of the layer's codes, a number past the list refused.
//
// The configuration is the system's own parser's input as well; texts
// that could make it write outside the scratch folder or run a command
// (paths, pipes, includes, functions and hooks) are not tried.
#include <alsa/asoundlib.h>

#include <cstring>
#include <string>

#include "frame/errors.h"
#include "frame/textkit.h"
#include "fuzz/fuzz_util.h"
#include "platform/wave_device.h"

namespace {

bool known_result(int r)
{
  return r == wave_ok || r == wave_failed || r == wave_allocated || r == wave_no_driver || r == wave_no_memory ||
         r == wave_bad_format;
}

bool safe_configuration(const std::string& text)
{
  if (text.find_first_of("|/<\\") != std::string::npos) return false;
  for (const char* word : {"@func", "@hooks", "hook", "lib", "shm", "server"})
    if (text.find(word) != std::string::npos) return false;
  return true;
}

void check_list(bool capture)
{
  int count = capture ? wave_in_device_count() : wave_out_device_count();
  FUZZ_CHECK(count >= 0 && count <= wave_max_devices);
  char line[160];
  for (int i = 0; i < count; i++) {
    wave_caps caps;
    memset(&caps, 'x', sizeof caps);
    int r = capture ? wave_in_caps(i, &caps) : wave_out_caps(i, &caps);
    FUZZ_CHECK(known_result(r));
    FUZZ_CHECK(memchr(caps.name, 0, sizeof caps.name) != nullptr);
    FUZZ_CHECK((caps.formats & ~(wave_caps_8bit | wave_caps_16bit)) == 0);
    if (r == wave_ok)
      snprintf(line, sizeof line, "%d  %s", i, caps.name);
    else
      snprintf(line, sizeof line, "%d ERROR (mmrs=%d) %s", i, r, caps.name);
    show_text_at_cell(10, 2 + i, line);
    if (capture && r == wave_ok) {
      // The set-up's format check: asked, nothing opened.
      wave_format f{};
      f.format_tag = wave_format_pcm;
      f.channels = 2;
      f.samples_per_sec = 48000;
      f.bits_per_sample = 16;
      f.block_align = 4;
      f.avg_bytes_per_sec = 4 * 48000;
      FUZZ_CHECK(known_result(wave_in_open(nullptr, i, &f, nullptr, nullptr, true)));
    }
  }
  wave_caps caps;
  FUZZ_CHECK((capture ? wave_in_caps(count, &caps) : wave_out_caps(count, &caps)) == wave_bad_device);
  FUZZ_CHECK((capture ? wave_in_caps(-1, &caps) : wave_out_caps(-1, &caps)) == wave_bad_device);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  fuzz::enter_folder();
  fuzz::set_up_screen();
  std::string text(reinterpret_cast<const char*>(data), size);
  if (!safe_configuration(text)) return 0;
  fuzz::write_file(".asoundrc", data, size);
  // Read again at the next count even when the file's time stamp is the
  // same as before.
  snd_config_update_free_global();
  error_number = 0;
  check_list(true);
  check_list(false);
  FUZZ_CHECK(error_number.load() == 0);
  return 0;
}
