// The receive chain on a recording, in-process through the run control a
// user drives: the main-menu thread runs with the program's own thread
// table, key 1 plays the first recording of "adfile" and the keys go in
// through the key ring as the window would put them there.
//
// The recording is made here: 192 kHz, two RF channels of 16-bit I/Q (or
// with --channels 1 one channel at 96 kHz), a few carriers in noise, written with the raw recordings' own header
// writer. Its parameter file asks for weak-signal CW with the second FFT.
// The strongest carrier is selected by a left click in the wide graph,
// through the mouse thread as the window would report it, so that the
// narrowband chain runs too.
//
//   bench_rx_chain [--seconds S]      fast processing (F3): the factor of
//                                     real time on an S-second recording
//                                     (default 120), and the peak memory
//   bench_rx_chain --real-time W [--seconds S]
//                                     paced playback for W seconds of wall
//                                     time (the S-second recording repeats,
//                                     default 30): the overload counts
//   --mode L                          the mode letter to run (default A)
//   --versions F,B,S                  the first forward, first backward and
//                                     second FFT versions (positions in the
//                                     mode's lists; default the mode's own)
//   --channels C                      RF channels: 2 (192 kHz, default) or
//                                     1 (96 kHz)
//   --soak W                          paced playback for W seconds (an hour:
//                                     3600) with AFC, the pulse blanker and
//                                     Morse decoding on as well: the
//                                     "BUFFER ERROR" and "SCREEN OVERLOAD"
//                                     counts and the output's gaps, all
//                                     0 for a pass (exit status 1 otherwise)
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/scratch_dir.h"
#include "conductor/main_menu.h"
#include "conductor/startup.h"
#include "frame/errors.h"
#include "frame/fft_versions.h"
#include "frame/fonts/fonts.h"
#include "frame/key_codes.h"
#include "frame/key_ring.h"
#include "frame/memory.h"
#include "frame/mode_params.h"
#include "frame/mouse.h"
#include "frame/params.h"
#include "frame/run_cells.h"
#include "frame/screen.h"
#include "frame/services.h"
#include "frame/threads.h"
#include "frame/userint.h"
#include "graphs/graph_setup.h"
#include "graphs/screen_thread.h"
#include "graphs/wide_graph.h"
#include "interference/blanker_state.h"
#include "rxchain/output_threads.h"
#include "io/file_bytes.h"
#include "io/file_playback.h"
#include "io/raw_file.h"
#include "platform/cpu_features.h"
#include "platform/window.h"
#include "rxchain/dsp_threads.h"
#include "rxchain/first_mixer.h"
#include "rxchain/receive_buffers.h"
#include "rxchain/receive_sizes.h"
#include "tests/frame/run_settings.h"

namespace {

// Two RF channels at 192 kHz, or one at 96 kHz (--channels 1).
int speed = 192000;
int rf_channels = 2;
int input_mode = 6;  // 16-bit I/Q (4), two channels (2)
int frame_bytes = 2 * 2 * 2;

void set_channels(int channels)
{
  rf_channels = channels;
  speed = channels == 1 ? 96000 : 192000;
  input_mode = channels == 1 ? 4 : 6;
  frame_bytes = 2 * 2 * rf_channels;
}

// The carrier the click selects, Hz from the centre.
constexpr double selected_carrier_hz = 12345.6;

struct options {
  double seconds = -1;
  double real_time = 0;
  char mode = 'A';
  int versions[3] = {-1, -1, -1};
  int channels = 2;
  bool soak = false;
};

bool parse(int argc, char** argv, options* o)
{
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (i + 1 >= argc) return false;
    if (a == "--seconds")
      o->seconds = atof(argv[++i]);
    else if (a == "--real-time")
      o->real_time = atof(argv[++i]);
    else if (a == "--soak") {
      o->real_time = atof(argv[++i]);
      o->soak = true;
    }
    else if (a == "--mode")
      o->mode = char(toupper(argv[++i][0]));
    else if (a == "--versions") {
      if (sscanf(argv[++i], "%d,%d,%d", &o->versions[0], &o->versions[1], &o->versions[2]) != 3) return false;
    } else if (a == "--channels")
      o->channels = atoi(argv[++i]);
    else
      return false;
  }
  if (o->seconds < 0) o->seconds = o->real_time > 0 ? 30 : 120;
  return o->seconds >= 1 && (o->channels == 1 || o->channels == 2) && o->real_time >= 0 && o->mode >= 'A' && o->mode <= 'G';
}

// Carriers in Gaussian noise, the same on both channels with a phase of
// their own; written a second at a time.
bool write_recording(const char* path, double seconds)
{
  raw_file_header h{};
  h.marker = 1;
  h.start_time = 12 * 3600;
  h.frequency = 144.1;
  h.direction = 1;
  h.rx_input_mode = input_mode;
  h.rx_rf_channels = rf_channels;
  h.rx_ad_channels = 2 * rf_channels;
  h.rx_ad_speed = speed;
  FILE* f = fopen(path, "wb");
  if (f == nullptr || !write_raw_file_header(f, &h)) return false;
  struct carrier {
    double hz, amplitude;
  };
  const carrier carriers[] = {{selected_carrier_hz, 2000}, {-40000.3, 60}, {61000.9, 15}, {-75321.0, 400}};
  std::complex<double> phasor[4][2], step[4];
  for (int c = 0; c < 4; c++) {
    step[c] = std::polar(1.0, 2 * M_PI * carriers[c].hz / speed);
    for (int ch = 0; ch < rf_channels; ch++)
      phasor[c][ch] = std::polar(carriers[c].amplitude, 0.7 * (c + 1) * ch);
  }
  uint64_t x = 0x9e3779b97f4a7c15ull;
  auto uniform = [&x] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return double(x >> 11) * (1.0 / 9007199254740992.0);
  };
  // Noise of about 100 units: the sum of four uniforms, scaled.
  auto noise = [&] { return (uniform() + uniform() + uniform() + uniform() - 2) * 173.2; };
  std::vector<uint8_t> second(size_t(speed) * frame_bytes);
  int64_t frames = int64_t(seconds * speed);
  for (int64_t done = 0; done < frames;) {
    int64_t n = std::min<int64_t>(speed, frames - done);
    uint8_t* p = second.data();
    for (int64_t i = 0; i < n; i++) {
      for (int ch = 0; ch < rf_channels; ch++) {
        std::complex<double> s(noise(), noise());
        for (int c = 0; c < 4; c++) {
          s += phasor[c][ch];
          phasor[c][ch] *= step[c];
        }
        put_le16(p, uint32_t(int16_t(std::lround(std::clamp(s.real(), -32767.0, 32767.0)))));
        put_le16(p + 2, uint32_t(int16_t(std::lround(std::clamp(s.imag(), -32767.0, 32767.0)))));
        p += 4;
      }
    }
    // The phasors drift in size over many steps: back to their amplitude.
    for (int c = 0; c < 4; c++)
      for (int ch = 0; ch < rf_channels; ch++)
        phasor[c][ch] *= carriers[c].amplitude / std::abs(phasor[c][ch]);
    if (fwrite(second.data(), 1, size_t(n) * frame_bytes, f) != size_t(n) * frame_bytes) return false;
    done += n;
  }
  return fclose(f) == 0;
}

// "par_userint", the recording's parameter file named by "adfile", and the
// sound configuration.
bool write_settings(const options& o, bool repeat)
{
  ui = run_settings();
  ui.rx_input_mode = input_mode;
  ui.rx_rf_channels = rf_channels;
  ui.rx_ad_channels = 2 * rf_channels;
  ui.rx_ad_speed = speed;
  ui.max_blocked_cpus = 0;
  ui.screen_width = 80;
  ui.screen_height = 80;
  if (write_user_parameters(user_parameter_file_name, &ui) != parameter_write_ok) return false;
  mode_index = o.mode - 'A';
  recording_repeat = repeat ? 1 : 0;
  snprintf(recording_par_name, recording_par_name_size, "par_in");
  set_genparm_defaults();
  genparm.enable_second_fft = 1;
  // The first mixer at the clicked frequency: without AFC, whose frequency
  // tracking is not there yet, the mixer would get no frequency to run at.
  genparm.enable_afc_spur_decode = 0;
  if (o.soak) {
    genparm.enable_afc_spur_decode = 1;
    genparm.enable_morse_decoding = 1;
  }
  if (o.versions[0] >= 0) genparm.first_forward_fft_version = o.versions[0];
  if (o.versions[1] >= 0) genparm.first_backward_fft_version = o.versions[1];
  if (o.versions[2] >= 0) genparm.second_forward_fft_version = o.versions[2];
  genparm.check = genparm_check_stamp;
  bool ok = write_genparm_file() == 1;
  recording_par_name[0] = 0;
  genparm_file_name[0] = 0;
  // The scratch directory is the home: its sound configuration makes the
  // first output device (ALSA's "default") play into nothing.
  FILE* a = fopen(".asoundrc", "w");
  if (a == nullptr) return false;
  fprintf(a, "pcm.!default {\n  type null\n}\n");
  if (fclose(a) != 0) return false;
  FILE* l = fopen("adfile", "w");
  if (l == nullptr) return false;
  fprintf(l, "in.raw par_in\n");
  return fclose(l) == 0 && ok;
}

double now() { return hires_seconds(); }

bool input_was_lost(int buffer_errors) { return buffer_errors != 0 || input_overrun_count.load() != 0; }

// Waits until done() or an internal error; false on the error or after
// limit seconds.
template <class F>
bool wait_until(F done, double limit)
{
  double end = now() + limit;
  while (!done()) {
    if (error_number.load() != 0 || kill_flag.load() != 0 || now() > end) return false;
    usleep(1000);
  }
  return true;
}

std::string read_text(const char* path)
{
  std::string t;
  if (FILE* f = fopen(path, "r")) {
    char b[256];
    size_t n = fread(b, 1, sizeof b, f);
    t.assign(b, n);
    fclose(f);
  }
  return t;
}

uint32_t xy(int x, int y) { return uint32_t(uint16_t(x)) | uint32_t(uint16_t(y)) << 16; }

// A left click in the wide graph's spectrum at the selected carrier, as
// the window reports it to the mouse thread; true when the first mixer
// channel then has a frequency.
bool click_carrier()
{
  if (!wait_until([] { return wide_graph_shown != 0 && wide_hz_per_pixel.load() > 0; }, 10)) return false;
  // Frequencies of the graph are Hz above the first FFT's bin 0, which
  // is at minus half the sampling rate.
  double f = speed / 2.0 + selected_carrier_hz;
  int x = int(wide_first_pixel.load() + 0.5 + (f - wide_first_freq.load()) / wide_hz_per_pixel.load());
  int y = (wg.ytop + wg.yborder) / 2;
  if (x < wide_first_pixel.load() || x > wide_last_pixel.load() || wide_graph_area_at(x, y) != 0)
    return false;
  mouse_message(os_msg_mousemove, 0, xy(x, y));
  mouse_message(os_msg_lbuttondown, 0, xy(x, y));
  post_semaphore(SEM_MOUSE);
  bool pressed = wait_until([] { return mix1_channel_freq[0].load() >= 0; }, 10);
  mouse_message(os_msg_lbuttonup, 0, xy(x, y));
  post_semaphore(SEM_MOUSE);
  return pressed && wait_until([] { return mouse_window_type.load() == -1; }, 10);
}

long peak_rss_kb()
{
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv)
{
  options o;
  if (!parse(argc, argv, &o)) {
    fprintf(stderr,
            "usage: %s [--seconds S] [--real-time W] [--mode A..G] [--versions F,B,S] [--channels 1|2] "
            "[--soak W]\n",
            argv[0]);
    return 2;
  }
  set_channels(o.channels);
  // The screen of the run's pictures, without a window.
  if (!set_screen_size(800, 600)) return 1;
  scratch_dir scratch;
  if (!scratch.enter()) return 1;
  setenv("HOME", scratch.dir.c_str(), 1);

  bool real_time = o.real_time > 0;
  if (!write_settings(o, real_time) || !write_recording("in.raw", o.seconds)) {
    fprintf(stderr, "could not write the recording or the settings in %s\n", scratch.dir.c_str());
    scratch.leave();
    return 1;
  }
  long rss_before = peak_rss_kb();

  // What the start-up does before the menu thread, without the window.
  cpu_count = int(std::thread::hardware_concurrency());
  if (cpu_count < 1) cpu_count = 1;
  init_globals();
  key_ring = static_cast<int32_t*>(calloc(key_ring_size, sizeof(int32_t)));
  build_palette();
  select_font(1);
  init_clock();
  processor_feature_test();
  create_semaphore(SEM_KEYBOARD);
  create_semaphore(SEM_MOUSE);
  if (start_mouse_thread() != 0) {
    fprintf(stderr, "could not start the mouse thread\n");
    scratch.leave();
    return 1;
  }
  // A two-channel radio asks for its polarization defaults at the first run
  // start; saved here once for the recording as the user would, with the
  // dialogue's S.
  if (rf_channels == 2) {
    snprintf(recording_par_name, recording_par_name_size, "par_in");
    key_ring_put('S');
    polarization_setup();
    recording_par_name[0] = 0;
  }
  save_user_parameters_copy();
  std::atomic<int> menu_done{0};
  std::thread menu([&menu_done] {
    main_menu();
    menu_done.store(1);
  });

  int status = 0;
  auto fail = [&status](const char* what) {
    fprintf(stderr, "%s (internal error %d)\n", what, error_number.load());
    status = 1;
  };
  key_ring_put('1');
  if (!wait_until([] { return thread_status[THREAD_RXFI].load() == THRSTAT_RUNNING; }, 30)) {
    fail("the playback did not start");
  } else if (!click_carrier()) {
    fail("the click in the wide graph selected no signal");
  } else if (!real_time) {
    key_ring_put(key_f3);
    if (!wait_until([] { return fast_processing.load() != 0; }, 10)) fail("F3 gave no fast processing");
  }
  int file_blocks = 0;
  int block_frames = snd[RXAD].block_frames;
  if (status == 0) {
    int per_block = file_bytes_per_block(ui.rx_input_mode);
    file_blocks = per_block > 0 ? int(int64_t(o.seconds * speed) * frame_bytes / per_block) : 0;
  }
  // Processor seconds of each running thread from here on: where the
  // time goes.
  double cpu_start[thread_count] = {};
  for (int n = 0; n < thread_count; n++)
    if (thread_command[n].load() != THRCMD_IDLE) cpu_start[n] = thread_cpu_time(n);
  double wall_start = now();
  // Processor milliseconds per second of signal, and % of the wall time.
  auto show_threads = [&](double signal) {
    double wall = now() - wall_start;
    printf("processor time per thread, ms per second of signal (%% of the wall time):\n ");
    for (int n = 0; n < thread_count; n++)
      if (thread_command[n].load() != THRCMD_IDLE) {
        double c = thread_cpu_time(n) - cpu_start[n];
        printf(" %.4s %.1f (%.0f)", thread_table[n].name, signal > 0 ? 1000 * c / signal : 0, 100 * c / wall);
      }
    printf("\n");
  };
  if (status == 0) {
    printf("sizes: input block %d frames, timf1 %lld bytes, first FFT %d, second FFT %s %d\n", block_frames,
           (long long)timf1_bytes, fft1_size, genparm.enable_second_fft ? "on" : "off", fft2_size);
    int rows[3] = {fft1_version_row((input_mode >> 1) & 3, genparm.first_forward_fft_version),
                   fft1back_version_row(rf_channels, genparm.first_backward_fft_version),
                   fft2_version_row(rf_channels, genparm.second_forward_fft_version)};
    printf("selected %.1f Hz above the first FFT's bin 0\n", mix1_channel_freq[0].load());
    printf("FFT versions:");
    for (int r : rows) printf(" \"%s\"", r >= 0 ? fft_version_table[r].text : "?");
    printf("\n");
  }
  if (status == 0 && !real_time) {
    double t1 = now();
    double b1 = playback_block_count.load();
    // Parked: the data's end and the chain's delays have been played.
    if (!wait_until([] { return file_input_state.load() == 8; }, 3600)) {
      fail("the playback did not end");
    } else {
      double t2 = now();
      double after_end = playback_block_count.load() - 2;
      double blocks = file_blocks - b1 + after_end;
      double played = blocks * block_frames / speed;
      printf("receive chain, mode %c, second FFT on, %d kHz %s I/Q, fast processing\n", o.mode, speed / 1000,
             rf_channels == 1 ? "one-channel" : "two-channel");
      printf("played %.1f s of signal in %.3f s: %.1f times real time\n", played, t2 - t1,
             played / (t2 - t1));
      show_threads(played);
    }
  }
  if (status == 0 && real_time) {
    double t1 = now();
    // When a count rises, and the machine's load then: a busy machine
    // starves the chain's threads.
    int seen = 0;
    // The soak: the blanker in its automatic mode as the user sets it in
    // the high-resolution graph; the screen's overload count, which the
    // screen thread sets back to 0 once it has caught up, summed.
    if (o.soak) hg_set(hg.mode_dumb, 1);
    int screen_overloads = 0, screen_seen = 0;
    int underruns0 = rx_underrun_count.load(), sync0 = da_sync_errors.load();
    while (now() - t1 < o.real_time && error_number.load() == 0) {
      usleep(100000);
      int c = timf1_overload_messages.load() + timf2_overload_messages.load() + fft3_overload_messages.load();
      if (c > seen) {
        std::string load = read_text("/proc/loadavg");
        printf("%.1f s: BUFFER ERROR (load %s)\n", now() - t1, load.substr(0, load.find(' ')).c_str());
        seen = c;
      }
      int so = std::atomic_ref<int>(scre.overload_count).load(std::memory_order_relaxed);
      if (so > screen_seen) {
        screen_overloads += so - screen_seen;
        printf("%.1f s: SCREEN OVERLOAD %d\n", now() - t1, so);
      }
      screen_seen = so;
    }
    if (o.soak) {
      int underruns = rx_underrun_count.load() - underruns0, sync = da_sync_errors.load() - sync0;
      printf("soak: AFC %s, Morse decoding %s, blanker mode %d (%d pulses, %d blanked)\n",
             genparm.enable_afc_spur_decode ? "on" : "off", genparm.enable_morse_decoding ? "on" : "off",
             hg_get(hg.mode_dumb), blanker_pulse_count, blanker_blanked_count);
      printf("soak: SCREEN OVERLOAD %d, output underruns %d, output sync errors %d\n", screen_overloads,
             underruns, sync);
      if (input_was_lost(seen) || screen_overloads != 0 || underruns != 0 || sync != 0) status = 1;
    }
    if (error_number.load() != 0) fail("the run ended");
    printf("receive chain, mode %c, second FFT on, %d kHz %s I/Q, paced real time\n", o.mode, speed / 1000,
           rf_channels == 1 ? "one-channel" : "two-channel");
    printf("played %.0f s of wall time, %.0f blocks of %d frames\n", now() - t1,
           double(input_block_count.load()), block_frames);
    printf("BUFFER ERROR counts: timf1 %d, timf2 %d, fft3 %d; input overruns %d\n",
           timf1_overload_messages.load(), timf2_overload_messages.load(), fft3_overload_messages.load(),
           input_overrun_count.load());
    show_threads(double(input_block_count.load()) * block_frames / speed);
  }
  printf("receive memory block %.1f MB; peak resident %.1f MB (%.1f MB before the run)\n",
         receive_block_bytes / 1e6, peak_rss_kb() / 1024.0, rss_before / 1024.0);
  fflush(stdout);

  // X ends the run, and the program ends as at ESC.
  key_ring_put('X');
  wait_until([] { return thread_status[THREAD_RXFI].load() == THRSTAT_IDLE; }, 10);
  stop_all_threads();
  stop_mouse_thread();
  double end = now() + 15;
  while (!menu_done.load() && now() < end) usleep(10000);
  scratch.leave();
  if (!menu_done.load()) {
    fprintf(stderr, "the menu thread did not return\n");
    _exit(1);
  }
  menu.join();
  return status;
}
