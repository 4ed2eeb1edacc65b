// Receive-mode parameters: the key table with limits and defaults, the
// mode files, their checks, the edit screens and the run set-up.
#include "frame/mode_params.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "frame/errors.h"
#include "frame/fft_versions.h"
#include "frame/file_names.h"
#include "frame/fonts/fonts.h"
#include "frame/key_codes.h"
#include "frame/mouse.h"
#include "frame/params.h"
#include "frame/screen.h"
#include "frame/services.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "frame/userint.h"

// Gets the receive parameters of one mode ready for a run. setup_mode_parameters reads them from
// the recording's own file or the mode's file, parses and checks them, and on a failure loads the
// table's defaults and goes through the edit screens, which write the file again. One table row
// per parameter gives its place in the file, its line on the screens, its help entry, its limits
// and its defaults. The work is done on the shared genparm, ui, mode_index and mode_end_code, and
// the .wav layout has to be in ui before values are checked or defaults made, since both depend on
// channels and input mode.
genparm_record genparm;

std::atomic<int> mode_index{0};
std::atomic<int> mode_end_code{0};
// Name the parameters were last read from or are to be written to. While it is empty,
// write_genparm_file fills in the name that belongs to the mode.
char genparm_file_name[genparm_file_name_size];
int recording_repeat;
int wav_iq;
int wav_invert;

char recording_par_name[recording_par_name_size];
int wav_input;
// Tested here for three values: 0 means no recording for the .wav code, 2 lets the user be asked
// for the mode, and 4 makes the set-up reopen the recording first.
std::atomic<int> file_input_state{0};
FILE* raw_file = nullptr;
int raw_save_flags = 0;

// Returns nonzero when it could compute the sizes; on 0 the checks and limits that need sizes are
// left out.
int (*compute_receive_sizes_hook)(mode_sizes* sizes);
void (*trial_allocation_hook)();
// Returns 0 on success, the reverse of the sizes hook.
int (*open_input_recording_hook)(int how);
void (*spectrum_direction_hook)(int direction);

// The tables are laid out by hand, one mode per column.
// clang-format off
const char* const mode_names[mode_count] = {
    "Weak signal CW", "Normal CW",  "Meteor scatter CW",   "SSB",
    "FM",             "AM",         "QRSS CW",             "TX TEST",
    "SOUNDCARD TEST MODE", "ANALOG HARDWARE TUNE", "RADAR"};

// In the order of the mode letters, so index 0 belongs to A and index 10 to K.
const char* const mode_file_names[mode_count] = {
    "par_wcw", "par_cw",     "par_hsms", "par_ssb",  "par_fm",   "par_am",
    "par_qrss", "par_txtest", "par_test", "par_tune", "par_radar"};

// Modes:                                      A      B      C      D      E      F      G      H      I      J      K
const genparm_key genparm_key_table[genparm_count] = {
    {"First FFT bandwidth (Hz)", &genparm_record::first_fft_bandwidth, 0, 6000,
     {25, 100, 300, 100, 100, 50, 25, 50, 83, 85, 200}, 1},
    {"First FFT window (power of sin)", &genparm_record::first_fft_window, 0, 9,
     {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}, 0},
    {"First forward FFT version", &genparm_record::first_forward_fft_version, 0, 8,
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
    {"First FFT storage time (s)", &genparm_record::first_fft_storage_time, 0, 200,
     {4, 1, 1, 1, 1, 8, 1, 1, 1, 1, 4}, 1},
    {"First FFT amplitude", &genparm_record::first_fft_amplitude, 1, 1000000,
     {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000}, 1},
    {"Main waterfall saturate limit", &genparm_record::main_waterfall_saturate_limit, 0, 99,
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
    {"Enable second FFT", &genparm_record::enable_second_fft, 0, 1,
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
    {"First backward FFT version", &genparm_record::first_backward_fft_version, 0, 4,
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
    {"Sellim maxlevel", &genparm_record::sellim_maxlevel, 200, 1000000,
     {6000, 6000, 6000, 6000, 6000, 6000, 6000, 6000, 6000, 6000, 6000}, 0},
    {"First backward FFT att. N", &genparm_record::first_backward_fft_att_n, 2, 99,
     {6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6}, 0},
    {"Second FFT bandwidth factor in powers of 2", &genparm_record::second_fft_bandwidth_factor, 0, 10,
     {2, 2, 2, 2, 2, 0, 2, 2, 2, 2, 2}, 0},
    {"Second FFT window (power of sin)", &genparm_record::second_fft_window, 0, 4,
     {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}, 0},
    {"Second forward FFT version", &genparm_record::second_forward_fft_version, 0, 4,
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
    {"Second forward FFT att. N", &genparm_record::second_forward_fft_att_n, 2, 16,
     {8, 7, 7, 7, 7, 7, 7, 7, 7, 7, 8}, 0},
    {"Second FFT storage time (s)", &genparm_record::second_fft_storage_time, 0, 1000,
     {20, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5}, 0},
    {"Enable AFC/SPUR/DECODE (2=auto spur)", &genparm_record::enable_afc_spur_decode, 0, 2,
     {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
    {"AFC lock range Hz", &genparm_record::afc_lock_range, 1, 800,
     {150, 150, 150, 150, 150, 350, 150, 150, 150, 150, 150}, 0},
    {"AFC max drift Hz/minute", &genparm_record::afc_max_drift, 0, 5000,
     {100, 100, 100, 100, 100, 40, 100, 100, 100, 100, 100}, 0},
    {"Enable Morse decoding", &genparm_record::enable_morse_decoding, 0, 1,
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
    {"Max no of spurs to cancel", &genparm_record::max_no_of_spurs_to_cancel, 0, 1000000,
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
    {"Spur timeconstant (0.1sek)", &genparm_record::spur_timeconstant, 1, 200,
     {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5}, 0},
    {"First mixer bandwidth reduction in powers of 2", &genparm_record::first_mixer_bandwidth_reduction, 1, 10,
     {6, 4, 4, 4, 2, 2, 5, 4, 4, 4, 4}, 1},
    {"First mixer no of channels", &genparm_record::first_mixer_no_of_channels, 1, 8,
     {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 0},
    {"Third FFT window (power of sin)", &genparm_record::third_fft_window, 1, 9,
     {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}, 0},
    {"Baseband storage time (s)", &genparm_record::baseband_storage_time, 2, 1000,
     {20, 5, 5, 2, 2, 2, 2, 2, 2, 2, 2}, 1},
    {"Output delay margin (ms)", &genparm_record::output_delay_margin, 0, 10000,
     {200, 100, 100, 100, 200, 200, 500, 500, 500, 500, 500}, 0},
    {"Output sampling speed (Hz)", &genparm_record::output_sampling_speed, 5000, 1000000,
     {11025, 11025, 11025, 11025, 24000, 24000, 11025, 11025, 11025, 11025, 11025}, 1},
    {"Default output mode", &genparm_record::default_output_mode, 0, 200,
     {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 0},
    {"Audio expander exponent", &genparm_record::audio_expander_exponent, 0, 9,
     {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3}, 0},
    {"A/D speed", &genparm_record::ad_speed, 0, 0, {}, 0},
    {"Check", &genparm_record::check, 0, 0, {}, 0},
};
// clang-format on

int32_t& genparm_item(int i) { return genparm.*(genparm_key_table[i].field); }

// The match is exact, upper and lower case included; an unknown key gives -1, which must not be
// used as a row.
int genparm_index(const char* key)
{
  for (int i = 0; i < genparm_count; i++) {
    if (strcmp(genparm_key_table[i].key, key) == 0) return i;
  }
  return -1;
}

// ---- reading and checking ----------------------------------------------------

int parse_genparm_text(const char* data, int length, char* reason, int reason_size)
{
  // The position moves on through the text from key to key, so the file must hold the keys in
  // table order. Values are stored as they are read: after a failure genparm is part new and part
  // old, and the caller has to replace it.
  int pos = 0;
  for (int i = 0; i < genparm_count; i++) {
    int r =
        parse_parameter_line(data, length, &pos, genparm_key_table[i].key, parameter_int, &genparm_item(i));
    if (r == parameter_read_ok) continue;
    if (r == parameter_read_end)
      snprintf(reason, reason_size, "Premature end of file");
    else
      snprintf(reason, reason_size, "Error: %s  ", genparm_key_table[i].key);
    return 0;
  }
  return 1;
}

static int sizes_known(mode_sizes* s)
{
  // Cleared first, so that a caller sees zeros instead of stray stack values when the hook fills
  // in nothing.
  memset(s, 0, sizeof *s);
  return call_layer_hook(compute_receive_sizes_hook, s) != 0;
}

// Takes bits 1 and 2 of the input mode, the ones apply_wav_layout sets: 2 gives 1, 4 gives 2 and 6
// gives 3.
static int first_fft_mode() { return (ui.rx_input_mode >> 1) & 3; }

// Returns 0 so that check_genparm can report and fail in one statement.
static int illegal_value(int i, char* reason, int reason_size)
{
  const genparm_key& k = genparm_key_table[i];
  snprintf(reason, reason_size, "Illegal value for %s: %d (%d to %d)", k.key, genparm_item(i), k.min, k.max);
  return 0;
}

// Stops at the first failure with its text in reason. Nothing in genparm is changed before the
// last check has passed.
int check_genparm(int check_speed, char* reason, int reason_size)
{
  if (check_speed) {
    // In double: a rate of 0 or below on either side fails too.
    const double a = genparm.ad_speed;
    const double u = ui.rx_ad_speed;
    // The difference may be 0.0002 of the sum, about 0.04 percent of the rate. Against 96000, a
    // rate of 96038 passes (38 / 192038 = 0.000198) and 96039 fails (0.000203).
    if (a <= 0 || u <= 0 || std::fabs(a - u) / (a + u) > 0.0002) {
      snprintf(reason, reason_size, "Input sampling speed changed %d  (old=%d)", ui.rx_ad_speed,
               genparm.ad_speed);
      return 0;
    }
  }
  // edit_and_write_mode_parameters puts this stamp in before it writes, so a file with another
  // value was made for a different set of parameters.
  if (genparm.check != genparm_check_stamp) {
    snprintf(reason, reason_size, "GENPARM version changed");
    return 0;
  }
  if (mode_index.load(std::memory_order_relaxed) > mode_meteor_cw && genparm.enable_morse_decoding != 0) {
    snprintf(reason, reason_size, "Mode not compatible with morse decode");
    return 0;
  }
  // Stays within the limited rows: A/D speed and Check carry 0 to 0 in the table and have had
  // their own tests above.
  for (int i = 0; i < genparm_limited; i++) {
    const genparm_key& k = genparm_key_table[i];
    const int32_t v = genparm_item(i);
    if (v < k.min || v > k.max) return illegal_value(i, reason, reason_size);
  }
  // Comes after the range check, so the version numbers are within the table's limits by now. A
  // null result means the combination can be used; otherwise it is the text to show.
  const char* versions = check_fft_versions(
      first_fft_mode(), ui.rx_rf_channels, genparm.enable_second_fft, genparm.first_forward_fft_version,
      genparm.first_backward_fft_version, genparm.second_forward_fft_version);
  if (versions != nullptr) {
    snprintf(reason, reason_size, "%s", versions);
    return 0;
  }
  // These two limits depend on the FFT sizes and count only with the second FFT on. When the sizes
  // cannot be computed, the table's limits have to do.
  if (genparm.enable_second_fft == 1) {
    mode_sizes s;
    if (sizes_known(&s)) {
      // The limit is rounded down to an even number: fft1_n of 13 gives 9, then 8, so 9 is
      // refused.
      if (genparm.first_backward_fft_att_n > ((s.fft1_n - 4) & ~1))
        return illegal_value(9, reason, reason_size);
      if (genparm.second_forward_fft_att_n > s.fft2_n - 2) return illegal_value(13, reason, reason_size);
    }
  }
  // The table allows 5000 to 1000000 Hz; the range in ui can be narrower and is tested on its own.
  if (genparm.output_sampling_speed < ui.rx_min_da_speed ||
      genparm.output_sampling_speed > ui.rx_max_da_speed) {
    snprintf(reason, reason_size, "Output sampling speed out of range %d  (%d to %d)",
             genparm.output_sampling_speed, ui.rx_min_da_speed, ui.rx_max_da_speed);
    return 0;
  }
  limit_output_mode();
  return 1;
}

// Needs the final rate and input mode in ui, since both shape the mixer reduction. The check stamp
// is not set here but by the edit path.
void set_genparm_defaults()
{
  int m = mode_index.load(std::memory_order_relaxed);
  // An index outside the table falls back to mode 0, so the column read below exists.
  if (m < 0 || m >= mode_count) m = 0;
  for (int i = 0; i < genparm_limited; i++) genparm_item(i) = genparm_key_table[i].defaults[m];
  // Keep the first mixer's output rate near the one the defaults were made
  // for. A rate of 0 or below (an unchecked .wav header or par_userint)
  // would never stop doubling.
  const int rate = ui.rx_ad_speed;
  if (rate > 0) {
    int reduction = genparm.first_mixer_bandwidth_reduction;
    // Ratio to the reference rate, which is half as high when bit 4 of the input mode is set. At
    // 768000 Hz without that bit x is 4, two halvings bring it to 1, and a reduction of 4 becomes
    // 6. At 48000 Hz x is 0.25, two doublings bring it to 1, and 4 becomes 2.
    double x = rate / ((ui.rx_input_mode & 4) ? 96000.0 : 192000.0);
    if (x > 1.5) {
      while (x > 1.5) {
        x /= 2;
        reduction++;
      }
    }
    if (x < 1.0) {
      while (x < 0.7) {
        x *= 2;
        reduction--;
      }
      // No further step: the doublings alone leave the mixer output between
      // 0.7 and 1.5 times the reference, the band the halvings leave too.
    }
    const genparm_key& k = genparm_key_table[21];
    // Many steps can leave the row's range of 1 to 10: FM starts at 2, and 24000 Hz without bit 4
    // takes three doublings to -1, which is raised to 1.
    if (reduction < k.min) reduction = k.min;
    if (reduction > k.max) reduction = k.max;
    genparm.first_mixer_bandwidth_reduction = reduction;
  }
  // Kept with the values and written to the file, so that check_genparm can notice a changed input
  // rate later.
  genparm.ad_speed = ui.rx_ad_speed;
}

static bool wav_recording()
{
  return wav_input != 0 && file_input_state.load(std::memory_order_relaxed) != 0;
}

// Can be called again with the same settings: the channel count comes from rx_ad_channels, which
// stays as it is, and the mode bits are only added. ui must therefore hold the recording's own
// format beforehand.
void apply_wav_layout()
{
  if (!wav_recording()) return;
  // I/Q needs a stereo file; a mono file is one real channel.
  if (ui.rx_ad_channels != 2) wav_iq = 0;
  // With I/Q the two channels of the file are the halves of one complex signal, so they make a
  // single RF channel. Otherwise each file channel is an RF channel of its own.
  if (wav_iq) {
    ui.rx_rf_channels = 1;
    ui.rx_input_mode |= 4;
  } else {
    ui.rx_rf_channels = ui.rx_ad_channels;
    if (ui.rx_ad_channels == 2) ui.rx_input_mode |= 2;
  }
  call_layer_hook(spectrum_direction_hook, wav_invert == 1 ? -1 : 1);
}

// Reopens a recording that reached its end; its header gives ui its
// format again, so the .wav layout is put back on top. 0 when it failed.
static int reopen_recording()
{
  // The hook reports failure with a nonzero value; the layout is then left alone.
  if (call_layer_hook(open_input_recording_hook, -1) != 0) return 0;
  apply_wav_layout();
  return 1;
}

// The header line of a recording's parameter file; 1 when it is good
// (the file is then positioned after its line feed).
static int read_recording_header(FILE* f)
{
  // Mode letter, repeat digit and, for a .wav, the I/Q digit and with I/Q the invert digit. "B010"
  // reads as mode 1, no repeat, I/Q and not inverted; other recordings have just two characters,
  // such as "A1".
  int c = getc(f);
  if (c == EOF) return 0;
  c = key_to_upper(c);
  if (c < 'A' || c > 'K') return 0;
  const int mode = c - 'A';
  c = getc(f);
  if (c != '0' && c != '1') return 0;
  const int repeat = c - '0';
  int iq = 0, invert = 0;
  if (wav_input) {
    c = getc(f);
    if (c != '0' && c != '1') return 0;
    iq = c - '0';
    if (iq) {
      c = getc(f);
      if (c != '0' && c != '1') return 0;
      invert = c - '0';
    }
  }
  // Skips the rest of the line, including the invert digit that write_genparm_file also writes
  // when I/Q is off. A file that ends before the line feed has no valid header.
  while ((c = getc(f)) != '\n') {
    if (c == EOF) return 0;
  }
  // Stored only now that the whole line was good, so a bad header leaves the mode and the .wav
  // settings as they were.
  mode_index.store(mode, std::memory_order_relaxed);
  recording_repeat = repeat;
  if (wav_input) {
    wav_iq = iq;
    if (iq) wav_invert = invert;
  }
  return 1;
}

// Gives 1 for Y, 0 for N and -1 when the program is being stopped; other keys are ignored.
static int await_yes_no()
{
  for (;;) {
    await_upper_keyboard();
    if (kill_flag.load(std::memory_order_relaxed)) return -1;
    const int k = tvk_inkey.load(std::memory_order_relaxed);
    if (k == 'Y') return 1;
    if (k == 'N') return 0;
  }
}

// Mode and repetition of a recording whose parameter file has no header.
static void ask_recording_mode()
{
  char line[80];
  screen_clear();
  for (int i = 0; i < mode_count; i++) {
    snprintf(line, sizeof line, "%c=%s", 'A' + i, mode_names[i]);
    show_text_at_cell(0, 2 + i, line);
  }
  set_text_color(15);
  show_text_at_cell(5, 14, "Select Rx mode");
  for (;;) {
    await_upper_keyboard();
    // The kill flag is looked at before the key, because the wait can end without a usable one.
    // The caller tests the flag again and gives up the set-up.
    if (kill_flag.load(std::memory_order_relaxed)) return;
    const int k = tvk_inkey.load(std::memory_order_relaxed);
    if (k >= 'A' && k <= 'K') {
      // The letter's distance from A is the mode index: D gives 3.
      mode_index.store(k - 'A', std::memory_order_relaxed);
      break;
    }
  }
  screen_clear();
  show_text_at_cell(5, 5, "Repeat recording endlessly (Y/N)?");
  int yes = await_yes_no();
  if (yes < 0) return;
  recording_repeat = yes;
  // A mono file cannot hold I/Q pairs, so the question is put for stereo alone, and inversion is
  // asked about only after a yes.
  if (wav_input && ui.rx_ad_channels == 2) {
    show_text_at_cell(5, 6, "Stereo recording. Interpret as I/Q data (Y/N) ?");
    yes = await_yes_no();
    if (yes < 0) return;
    wav_iq = yes;
    if (yes) {
      show_text_at_cell(5, 7, "Invert frequency scale (Y/N) ?");
      yes = await_yes_no();
      if (yes < 0) return;
      wav_invert = yes;
    }
  }
  set_text_color(7);
}

// ---- writing -------------------------------------------------------------------

int write_genparm_file()
{
  // A recording's own file takes precedence over the name in use, and it is the one that starts
  // with a header line.
  const bool with_header = recording_par_name[0] != 0;
  if (with_header) {
    snprintf(genparm_file_name, sizeof genparm_file_name, "%s", recording_par_name);
  } else if (genparm_file_name[0] == 0) {
    // Reached only without a name from an earlier read or write; a name already set is used again
    // even if the mode index has changed.
    int m = mode_index.load(std::memory_order_relaxed);
    if (m < 0 || m >= mode_count) m = 0;
    snprintf(genparm_file_name, sizeof genparm_file_name, "%s", mode_file_names[m]);
  }
  FILE* f = open_parameter_file_for_writing(genparm_file_name);
  if (f == nullptr) return 0;
  int ok = 1;
  if (with_header) {
    const int m = mode_index.load(std::memory_order_relaxed);
    // Must match what read_recording_header accepts: the letter is A plus the mode, and the flags
    // have to be 0 or 1 to come out as single digits.
    if (fprintf(f, "%c%c", 'A' + m, '0' + recording_repeat) < 0) ok = 0;
    if (wav_input && fprintf(f, "%c%c", '0' + wav_iq, '0' + wav_invert) < 0) ok = 0;
    if (fprintf(f, "\n") < 0) ok = 0;
  }
  // Written in table order, the order parse_genparm_text expects. A failure is remembered and the
  // loop goes on; the result is dealt with once below.
  for (int i = 0; i < genparm_count; i++) {
    if (!write_parameter_line(f, genparm_key_table[i].key, parameter_int, &genparm_item(i))) ok = 0;
  }
  // An incomplete file is given up instead of getting its trailer, and the caller hears of it
  // through the 0.
  if (!ok) {
    abandon_parameter_file(f);
    return 0;
  }
  return write_parameter_trailer(f);
}

// ---- set-up --------------------------------------------------------------------

void show_parameter_error(const char* reason)
{
  screen_clear();
  show_text_at_cell(5, 8, "You are prompted to the parameter selection screens");
  show_text_at_cell(15, 10, "for the following reason:");
  show_text_at_cell(5, 13, reason);
  show_text_at_cell(20, 16, "Press any key");
  // Holds the message until a key is pressed; the callers then go on to the defaults and the edit
  // screens.
  await_keyboard();
}

// The last step of every path: the .wav direction again, Morse decoding
// only with AFC, and the recording's file when it lacked its header.
static void finish_mode_setup(bool write_recording_file)
{
  if (wav_recording()) call_layer_hook(spectrum_direction_hook, wav_invert == 1 ? -1 : 1);
  // Done before the write below, so the recording's file gets the adjusted value.
  if (genparm.enable_afc_spur_decode == 0) genparm.enable_morse_decoding = 0;
  if (write_recording_file && !write_genparm_file()) {
    screen_clear();
    show_create_error(genparm_file_name, 3);
  }
}

// Edit screens, then the file. The ui copy is left to the callers that
// change ui on purpose: a recording's format must not outlive this mode.
static void edit_and_write_mode_parameters()
{
  // The limits on the edit screens come from ui, so a recording that has ended must give its
  // format back first.
  if (file_input_state.load(std::memory_order_relaxed) == 4 && !reopen_recording()) {
    tvkerr(3641);
    return;
  }
  int m = mode_index.load(std::memory_order_relaxed);
  if (m < 0 || m >= mode_count) m = 0;
  edit_mode_parameters(mode_names[m]);
  // When the program is being stopped nothing is written, and the file on disk keeps its earlier
  // values.
  if (kill_flag.load(std::memory_order_relaxed)) return;
  // Has to come before the write; without the stamp the next set-up would refuse the file.
  genparm.check = genparm_check_stamp;
  if (!write_genparm_file()) {
    screen_clear();
    show_create_error(genparm_file_name, 3);
  }
  // The edited values stay for the run also when the file could not be
  // written.
  finish_mode_setup(false);
}

// With force_edit the values in genparm are edited as they stand, without reading or checking a
// file. Otherwise a file is read and checked, and the screens appear only when that fails.
void setup_mode_parameters(int force_edit)
{
  if (force_edit) {
    edit_and_write_mode_parameters();
    return;
  }
  char reason[320];
  char message[700];
  FILE* f = nullptr;
  bool write_recording_file = false;
  // When the header is good the file stays open behind it, and the parameters are read further
  // down from that same position.
  if (recording_par_name[0] != 0) {
    f = fopen(recording_par_name, "r");
    if (f != nullptr) {
      snprintf(genparm_file_name, sizeof genparm_file_name, "%s", recording_par_name);
      // A bad header is handled like a missing file: the values come from the mode's file, and the
      // recording's file is written at the end.
      if (!read_recording_header(f)) {
        fclose(f);
        f = nullptr;
      }
    }
    if (f == nullptr) write_recording_file = true;
  }
  const bool header = f != nullptr;
  if (!header && file_input_state.load(std::memory_order_relaxed) == 2) {
    ask_recording_mode();
    if (kill_flag.load(std::memory_order_relaxed)) return;
  }
  // Follows both the header and the questions, as either can set wav_iq and wav_invert, and comes
  // before the checks and defaults that use the resulting ui fields.
  apply_wav_layout();
  if (!header) {
    int m = mode_index.load(std::memory_order_relaxed);
    if (m < 0 || m >= mode_count) m = 0;
    // The mode's file supplies the starting values here even for a recording; write_genparm_file
    // later saves them under the recording's name.
    snprintf(genparm_file_name, sizeof genparm_file_name, "%s", mode_file_names[m]);
    f = fopen(genparm_file_name, "r");
    if (f == nullptr) {
      snprintf(reason, sizeof reason, "%s file missing", genparm_file_name);
      show_parameter_error(reason);
      goto defaults;
    }
  }
  {
    char* data = static_cast<char*>(calloc(parameter_buffer_size, 1));
    if (data == nullptr) {
      fclose(f);
      tvkerr(1081);
      return;
    }
    const int length = read_parameter_text(f, data);
    int good = 1;
    // A negative length means the text did not fit the buffer, so there is nothing to parse.
    if (length < 0) {
      snprintf(reason, sizeof reason, "Excessive file size");
      good = 0;
    } else {
      good = parse_genparm_text(data, length, reason, sizeof reason);
    }
    // The buffer is released before the result is looked at, so the jump to the defaults leaves
    // nothing allocated.
    free(data);
    if (!good) {
      snprintf(message, sizeof message, "%s Data error in file %s", reason, genparm_file_name);
      show_parameter_error(message);
      goto defaults;
    }
  }
  {
    int check_speed = 1;
    // A recording that has ended is reopened before the check, which needs its format in ui. The
    // stored input speed is not compared in this case; the other checks still apply.
    if (file_input_state.load(std::memory_order_relaxed) == 4) {
      if (!reopen_recording()) {
        tvkerr(3641);
        return;
      }
      check_speed = 0;
    }
    if (!check_genparm(check_speed, reason, sizeof reason)) {
      show_parameter_error(reason);
      goto defaults;
    }
  }
  finish_mode_setup(write_recording_file);
  return;

defaults:
  // The message before the jump may have ended because the program is stopping. Otherwise the
  // defaults replace the limited rows and the A/D speed, so values from a failed parse do not
  // reach the edit screens.
  if (kill_flag.load(std::memory_order_relaxed)) return;
  set_genparm_defaults();
  edit_and_write_mode_parameters();
}

// ---- edit screens --------------------------------------------------------------

// Rows of the special lines.
constexpr int line_fft1_size = 1;  // its screen shows the fft1 size
// These are row numbers of genparm_key_table. A row inserted or moved there shifts them, and with
// them the plain indexes 3, 9, 13, 14, 21 and 24 used elsewhere, the ranges in
// edit_mode_parameters and the help entries from 201 on.
constexpr int line_first_forward_version = 2;
constexpr int line_first_backward_version = 7;
constexpr int line_first_backward_att_n = 9;
constexpr int line_fft2_size = 11;
constexpr int line_second_forward_version = 12;
constexpr int line_second_forward_att_n = 13;
constexpr int line_enable_morse = 18;
constexpr int line_max_spurs = 19;
constexpr int line_spur_timeconstant = 20;
constexpr int line_mixer_reduction = 21;
constexpr int line_output_speed = 26;
constexpr int line_output_mode = 27;

// Limits offered for line k: the table's, narrowed by what the input, the
// processor and the sizes allow when that leaves a sensible range.
static void edit_limits(int k, const mode_sizes* s, int sizes_ok, int32_t* lo, int32_t* hi)
{
  const genparm_key& key = genparm_key_table[k];
  *lo = key.min;
  *hi = key.max;
  // Worked out in 64 bits, so that doubling an FFT size or taking five times a storage time cannot
  // overflow before the final test.
  int64_t low = key.min;
  int64_t up;
  const int second = genparm.enable_second_fft == 1;
  switch (k) {
    case line_first_forward_version: up = fft1_version_upper_limit(first_fft_mode()); break;
    case line_first_backward_version: up = fft1back_version_upper_limit(ui.rx_rf_channels); break;
    case line_second_forward_version: up = fft2_version_upper_limit(ui.rx_rf_channels); break;
    case line_first_backward_att_n:
      if (!sizes_ok) return;
      // The same limit check_genparm applies, so a value accepted on the screen is not refused
      // when the file is read.
      up = (s->fft1_n - 4) & ~1;
      break;
    case line_second_forward_att_n:
      if (!sizes_ok) return;
      up = s->fft2_n - 2;
      break;
    case line_mixer_reduction:
      if (!sizes_ok) return;
      up = (second ? s->fft2_n : s->fft1_n) - 3;
      break;
    case line_output_speed:
      low = ui.rx_min_da_speed;
      up = ui.rx_max_da_speed;
      break;
    case line_max_spurs:
      if (genparm.enable_afc_spur_decode == 0) {
        // Without AFC the one value offered is 0.
        up = 0;
      } else {
        if (!sizes_ok) return;
        // Two sevenths of the size of the FFT in use, rounded down: 4096 gives 8192 / 7 = 1170.
        up = 2 * static_cast<int64_t>(second ? s->fft2_size : s->fft1_size) / 7;
      }
      break;
    case line_spur_timeconstant:
      // Five units of 0.1 s per second of storage: 4 s allows up to 20. A storage time of 0 gives
      // 0, below the row's minimum of 1, and the table's range stays.
      up =
          5 * static_cast<int64_t>(second ? genparm.second_fft_storage_time : genparm.first_fft_storage_time);
      break;
    default: return;
  }
  // A computed range is taken only if it is not empty and lies within the table's. With 41 s of
  // storage the limit above would be 205, over the row's 200, so 1 to 200 is offered.
  if (up >= low && low >= key.min && up <= key.max) {
    *lo = static_cast<int32_t>(low);
    *hi = static_cast<int32_t>(up);
  }
}

static void show_help_lines(int entry, int row)
{
  // The help file is chosen through a shared variable, which has to be set before the text is
  // shown.
  text_file_path.store("help.tvk", std::memory_order_relaxed);
  show_numbered_text(&row, entry, 1, help_file_version, 0);
}

static void edit_one_line(const char* title, int k)
{
  char line[256];
  mode_sizes s;
  const int sizes_ok = sizes_known(&s);
  int32_t lo, hi;
  // Computed anew for each edit, since earlier answers change the sizes and with them the range.
  edit_limits(k, &s, sizes_ok, &lo, &hi);
  screen_clear();
  set_text_color(14);
  show_text_at_cell(5, 1, title);
  set_text_color(15);
  snprintf(line, sizeof line, "Old value = %d", genparm_item(k));
  show_text_at_cell(1, 3, line);
  show_text_at_cell(1, 4, "Enter new value for:");
  snprintf(line, sizeof line, " %s (%d to %d)", genparm_key_table[k].key, lo, hi);
  show_text_at_cell(1, 5, line);
  // Help entries for the lines start at 201, so row 0 has 201 and row 28 has 229.
  show_help_lines(201 + k, 9);
  set_text_color(15);
  show_text_at_cell(7, 6, "=>");
  const int v = enter_integer(10, 6, 8, lo, hi);
  // Stopping during the entry leaves the old value in place.
  if (kill_flag.load(std::memory_order_relaxed)) return;
  genparm_item(k) = v;
  if (k == line_output_mode) limit_output_mode();
}

static bool on_screen(int line, int first, int last) { return line >= first && line <= last; }

// Does more than draw: values that no longer fit the sizes, the mode or the output device are
// corrected in genparm before they are printed. It is therefore called again after each edit.
static void draw_parameter_lines(const char* title, int first, int last)
{
  char line[256];
  const int n = last - first + 1;
  const int m = mode_index.load(std::memory_order_relaxed);
  area_redraw_hook(0, screen_width - 1, 0);
  screen_clear();
  set_text_color(14);
  show_text_at_cell(5, 1, title);
  mode_sizes s;
  const int sizes_ok = sizes_known(&s);
  // Starts the size text eight cells after the title's end, on the same row.
  const int size_column = static_cast<int>(strlen(title)) + 8;
  if (sizes_ok && on_screen(line_fft1_size, first, last)) {
    snprintf(line, sizeof line, "fft1 size=%d (Bw=%fHz)", s.fft1_size, s.fft1_bandwidth);
    show_text_at_cell(size_column, 1, line);
  }
  if (sizes_ok && on_screen(line_fft2_size, first, last)) {
    snprintf(line, sizeof line, "fft2 size=%d (Bw=%fHz)", s.fft2_size, s.fft2_bandwidth);
    show_text_at_cell(size_column, 1, line);
  }
  if (on_screen(line_output_speed, first, last)) {
    if (genparm.output_sampling_speed < ui.rx_min_da_speed)
      genparm.output_sampling_speed = ui.rx_min_da_speed;
    if (genparm.output_sampling_speed > ui.rx_max_da_speed)
      genparm.output_sampling_speed = ui.rx_max_da_speed;
  }
  if (on_screen(line_enable_morse, first, last)) {
    // Modes beyond mode_meteor_cw have the decoder switched off here, because check_genparm would
    // refuse the file otherwise.
    if (m > mode_meteor_cw) {
      genparm.enable_morse_decoding = 0;
    } else if (genparm.enable_morse_decoding == 1) {
      set_text_color(12);
      show_text_at_cell(1, 14, "WARNING: The Morse decode routines are incomplete.");
      show_text_at_cell(1, 15, "They will not produce any useful output and may cause");
      show_text_at_cell(1, 16, "a program crasch. Use only for development and perhaps");
      show_text_at_cell(1, 17, "for some evaluation of chirp and other keying defects");
      show_text_at_cell(1, 18, "with the coherent graph oscilloscope.");
    }
  }
  if (sizes_ok && on_screen(line_first_backward_att_n, first, last)) {
    const int u = (s.fft1_n - 4) & ~1;
    if (genparm.first_backward_fft_att_n > u) genparm.first_backward_fft_att_n = u;
    // A very small FFT can push the limit below zero: fft1_n of 3 gives -1, then -2. The value is
    // then put back to 2, the row's minimum.
    if (genparm.first_backward_fft_att_n < 0) genparm.first_backward_fft_att_n = 2;
  }
  if (sizes_ok && on_screen(line_second_forward_att_n, first, last)) {
    const int u = s.fft2_n - 2;
    if (genparm.second_forward_fft_att_n > u) genparm.second_forward_fft_att_n = u;
  }
  for (int k = first; k <= last; k++) {
    // Newcomer mode only dims such a line; it can still be selected.
    const bool dim = ui.newcomer_mode == 1 && !genparm_key_table[k].newcomer;
    set_text_color(dim ? 8 : 7);
    snprintf(line, sizeof line, "%s [%d] ", genparm_key_table[k].key, genparm_item(k));
    // The first line is on row 3. The mouse code turns a row back into a line with the same
    // offset, so both must change together.
    show_text_at_cell(1, 3 + (k - first), line);
  }
  set_text_color(7);
  // One row below the last line: the screen of rows 0 to 6 has n = 7, its lines on rows 3 to 9 and
  // this on row 10.
  show_text_at_cell(1, n + 3, "CONTINUE");
  show_text_at_cell(1, n + 5, "Use left mouse button to select line");
  set_text_color(15);
}

// Returns 0 to go on to the next screen and 1 to leave the editor, which X and the kill flag both
// do.
int edit_parameter_lines(const char* title, int first, int last)
{
  const int n = last - first + 1;
  draw_parameter_lines(title, first, last);
  // A click counts when the button is let go. Acting on the press would repeat the action in each
  // pass while it is held down.
  bool pressed = false;
  for (;;) {
    if (kill_flag.load(std::memory_order_relaxed)) return 1;
    sleep_microseconds(10000);
    if (new_mouse_x.load(std::memory_order_relaxed) != mouse_x.load(std::memory_order_relaxed) ||
        new_mouse_y.load(std::memory_order_relaxed) != mouse_y.load(std::memory_order_relaxed)) {
      update_mouse_position();
      mouse_moved_hook();
    }
    screen_flush();
    const int lh = text_grid.line_height > 0 ? text_grid.line_height : 1;
    const int row = mouse_y.load(std::memory_order_relaxed) / lh;
    if (left_button.load(std::memory_order_relaxed) != 0) {
      pressed = true;
    } else if (pressed) {
      pressed = false;
      if (row == n + 3) return 0;
      if (row >= 3 && row <= n + 2) {
        edit_one_line(title, first + row - 3);
        if (kill_flag.load(std::memory_order_relaxed)) return 1;
        draw_parameter_lines(title, first, last);
      }
    }
    poll_keyboard();
    if (tvk_inkey.load(std::memory_order_relaxed) == 0) continue;
    process_key();
    // Read again because process_key works on the same variable and may have changed it.
    const int key = tvk_inkey.load(std::memory_order_relaxed);
    if (key == key_enter) return 0;
    if (key == 'X') return 1;
    if (key == key_f1) {
      // The entry of the line under the mouse, numbered as in edit_one_line; anywhere else the
      // general entry 200 is shown.
      show_help_text(row >= 3 && row <= n + 2 ? 201 + first + row - 3 : 200);
      if (kill_flag.load(std::memory_order_relaxed)) return 1;
      draw_parameter_lines(title, first, last);
    }
  }
}

// Sizes and a trial allocation of the values on screen; the allocation
// reports through mode_end_code.
static void trial_sizes_and_memory()
{
  mode_sizes s;
  // The sizes are not looked at here; the outcome the callers act on is the code in mode_end_code.
  sizes_known(&s);
  call_layer_hook(trial_allocation_hook);
}

// The fix-up screen for mode_end_code; every code it handles is cleared
// so that the edit screens go on (a code left standing would bring this
// screen back after every screen 1).
static void fix_up_screen()
{
  const int code = mode_end_code.load(std::memory_order_relaxed);
  screen_clear();
  set_text_color(15);
  // Needs no message: the code is cleared and the editor opens at once.
  if (code == -1) {
    mode_end_code.store(0, std::memory_order_relaxed);
    set_text_color(7);
    return;
  }
  if (code == 2) {
    show_text_at_cell(5, 5, "Out of memory !!!");
    show_text_at_cell(10, 10, "Storage times are set to minimum.");
    set_text_color(14);
    show_text_at_cell(10, 13, "Check memory allocations in waterfall window");
    show_text_at_cell(10, 14, "to decide how much you may increase storage times.");
    // The minimum of each row: 0, 0 and 2 seconds. The user can raise them again on the screens
    // that follow.
    genparm.first_fft_storage_time = genparm_key_table[3].min;
    genparm.second_fft_storage_time = genparm_key_table[14].min;
    genparm.baseband_storage_time = genparm_key_table[24].min;
  } else if (code == -2) {
    show_text_at_cell(7, 7,
                      genparm.enable_second_fft == 1 ? "fft2 storage time too short for spur removal"
                                                     : "fft1 storage time too short for spur removal");
    show_text_at_cell(7, 8, "Spur removal disabled");
    // With no spurs to cancel, the storage time that was too short no longer stands in the way.
    genparm.max_no_of_spurs_to_cancel = 0;
  }
  set_text_color(7);
  show_text_at_cell(10, 17, "Press ESC to quit, any other key to continue");
  await_keyboard();
  mode_end_code.store(0, std::memory_order_relaxed);
}

// How a screen of lines that set the sizes ended: on to the next, the
// screens again after a failed trial sizing, or out of the editor.
enum sized_screen { sized_on, sized_again, sized_return };

static sized_screen edit_sized_lines(const char* title, int first, int last)
{
  if (edit_parameter_lines(title, first, last)) return sized_return;
  trial_sizes_and_memory();
  // Tested before the code, so that a stopping program does not open the fix-up screen and wait
  // for a key.
  if (kill_flag.load(std::memory_order_relaxed)) return sized_return;
  if (mode_end_code.load(std::memory_order_relaxed) != 0) {
    fix_up_screen();
    if (kill_flag.load(std::memory_order_relaxed)) return sized_return;
    // The values have been changed by the fix-up or need changing by the user, so they must be
    // shown and tried again.
    return sized_again;
  }
  return sized_on;
}

void edit_mode_parameters(const char* mode_name)
{
  char title[160];
  snprintf(title, sizeof title, "%s: Rx channels=%d", mode_name, ui.rx_rf_channels);
  // A negative code left from before is explained first, so that its correction already shows on
  // the first screen.
  if (mode_end_code.load(std::memory_order_relaxed) < 0) {
    fix_up_screen();
    if (kill_flag.load(std::memory_order_relaxed)) return;
  }
  for (;;) {
    sized_screen r = edit_sized_lines(title, 0, 6);
    if (r == sized_return) return;
    // A failure on either screen leads back to the first one, since the first FFT's settings and
    // the switch for the second FFT are there.
    if (r == sized_again) continue;
    // The second screen is shown only if the first one left the second FFT on.
    if (genparm.enable_second_fft == 1) {
      r = edit_sized_lines(title, 7, 14);
      if (r == sized_return) return;
      if (r == sized_again) continue;
    }
    break;
  }
  if (ui.newcomer_mode == 0) {
    if (edit_parameter_lines(title, 15, 15)) return;
    if (genparm.enable_afc_spur_decode != 0 && edit_parameter_lines(title, 16, 20)) return;
  }
  // X here or on an earlier screen just ends the editing: the values entered so far stay in
  // genparm, and the caller writes them to the file.
  if (edit_parameter_lines(title, 21, 28)) return;
  screen_clear();
}
