// Receive-mode parameters: genparm, its limits and per-mode defaults, the
// eleven mode parameter files, their checks, the edit screens and the
// set-up that the main menu runs before every run.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

constexpr int genparm_count = 31;    // keys of a mode file
constexpr int genparm_limited = 29;  // 0..28 have limits and defaults
constexpr int mode_count = 11;
constexpr int genparm_check_stamp = 259;

// Field i is written and read under key i of genparm_key_table.
struct genparm_record {
  int32_t first_fft_bandwidth;
  int32_t first_fft_window;
  int32_t first_forward_fft_version;
  int32_t first_fft_storage_time;
  int32_t first_fft_amplitude;
  int32_t main_waterfall_saturate_limit;
  int32_t enable_second_fft;
  int32_t first_backward_fft_version;
  int32_t sellim_maxlevel;
  int32_t first_backward_fft_att_n;
  int32_t second_fft_bandwidth_factor;
  int32_t second_fft_window;
  int32_t second_forward_fft_version;
  int32_t second_forward_fft_att_n;
  int32_t second_fft_storage_time;
  int32_t enable_afc_spur_decode;
  int32_t afc_lock_range;
  int32_t afc_max_drift;
  int32_t enable_morse_decoding;
  int32_t max_no_of_spurs_to_cancel;
  int32_t spur_timeconstant;
  int32_t first_mixer_bandwidth_reduction;
  int32_t first_mixer_no_of_channels;
  int32_t third_fft_window;
  int32_t baseband_storage_time;
  int32_t output_delay_margin;
  int32_t output_sampling_speed;
  int32_t default_output_mode;
  int32_t audio_expander_exponent;
  int32_t ad_speed;
  int32_t check;
};
extern genparm_record genparm;

// One row per key. min, max and the per-mode defaults hold for rows 0..28
// only; newcomer marks the lines shown in normal colour in newcomer mode.
struct genparm_key {
  const char* key;
  int32_t genparm_record::*field;
  int32_t min;
  int32_t max;
  int32_t defaults[mode_count];
  int newcomer;
};
extern const genparm_key genparm_key_table[genparm_count];

// Element i of genparm (0..30).
int32_t& genparm_item(int i);

// Index of key text in genparm_key_table, -1 when it is no key.
int genparm_index(const char* key);

// The selected mode, 0..10 (keys A..K).
extern std::atomic<int> mode_index;
extern const char* const mode_names[mode_count];  // "Weak signal CW" ...
// The values of mode_index, in the order of mode_names.
enum mode_number : int {
  mode_weak_cw = 0,
  mode_normal_cw = 1,
  mode_meteor_cw = 2,
  mode_ssb = 3,
  mode_fm = 4,
  mode_am = 5,
  mode_qrss = 6,
  mode_txtest = 7,
  mode_soundcard_test = 8,
  mode_hardware_tune = 9,
  mode_radar = 10,
};
static_assert(mode_radar + 1 == mode_count);
// The CW modes A..C (the modes above mode_meteor_cw take no Morse decoding).
inline bool cw_mode(int m) { return m >= mode_weak_cw && m <= mode_meteor_cw; }
// The receive modes A..G, which share the baseband graph.
inline bool receive_mode(int m) { return m >= mode_weak_cw && m <= mode_qrss; }
extern const char* const mode_file_names[mode_count];  // "par_wcw" ...

// Result of a set-up step of a run: 0 go on, 1 back to the main menu,
// 2 out of memory, -1 edit again, -2 spur cancellation impossible, -3 first
// FFT below 32 points, -4 polarization set-up needed, -6 restart the mode.
extern std::atomic<int> mode_end_code;

// The file the values were read from or written to ("" none).
constexpr int genparm_file_name_size = 256;
extern char genparm_file_name[genparm_file_name_size];

// From a recording's parameter-file header.
extern int recording_repeat;
extern int wav_iq;
extern int wav_invert;

// Recording state that the recording and playback code owns; kept here
// until that code is in the tree. recording_par_name is the parameter file
// named on the chosen recording-list line ("" none); wav_input is 1 for a
// .wav recording; file_input_state is 0 live, 2 playing, 4 end reached,
// 8 parked.
constexpr int recording_par_name_size = 64;
extern char recording_par_name[recording_par_name_size];
extern int wav_input;
extern std::atomic<int> file_input_state;
// The raw recording being played (null when none) and the save flags of
// its header: bit value 1 a filter block follows, 2 an I/Q block.
extern FILE* raw_file;
extern int raw_save_flags;

// Sizes that the receive sizing derives from genparm and ui; filled by
// compute_receive_sizes_hook (0 when the sizes are not known).
struct mode_sizes {
  int fft1_size;
  int fft1_n;
  int fft2_size;
  int fft2_n;
  double fft1_bandwidth;  // Hz per bin
  double fft2_bandwidth;
};

// Services of the receive chain, the recordings and the frequency window
// that the set-up calls: routines of higher layers, so the conductor sets
// them at start-up (install_layer_hooks) to sizes_for_parameter_screen and
// trial_allocation (rxchain/receive_sizes.h), open_input_recording
// (io/recording_lists.h) and set_spectrum_direction (graphs/graph_setup.h).
// One still unset where it is needed is fatal error 9871203.
extern int (*compute_receive_sizes_hook)(mode_sizes* sizes);  // 1 when filled
extern void (*trial_allocation_hook)();                       // sets mode_end_code 0, 2, -2 ...
extern int (*open_input_recording_hook)(int how);             // -1 reopen; 0 success
extern void (*spectrum_direction_hook)(int direction);        // fg direction, first FFT

// Reads and checks the mode file (force_edit 0) or goes straight to the
// edit screens (1); writes the file after editing.
void setup_mode_parameters(int force_edit);

// The edit screens of one mode; the values stay in genparm.
void edit_mode_parameters(const char* mode_name);

// One edit screen for lines first..last. Returns 1 when it was left with X
// (or the kill flag), 0 for CONTINUE or Enter.
int edit_parameter_lines(const char* title, int first, int last);

// Shows why the parameter screens follow and waits for a key.
void show_parameter_error(const char* reason);

// Steps of the set-up, also used on their own.
// Parses the keys of a mode file from data (LF or CR LF lines); 1 when all
// 31 keys were read, else 0 with the reason text.
int parse_genparm_text(const char* data, int length, char* reason, int reason_size);
// Checks 2..9 of a file just read (check 2, the input rate, only with
// check_speed; the recording's end is handled by the caller); 1 when
// accepted, else 0 with the reason text.
int check_genparm(int check_speed, char* reason, int reason_size);
// The mode's defaults for 0..28, the first-mixer reduction adapted to the
// input rate, ad_speed from ui.
void set_genparm_defaults();
// Channel layout and direction of a .wav recording from wav_iq and
// wav_invert.
void apply_wav_layout();
// Writes genparm (with the recording header when a recording names the
// file); 1 on success. A failed write keeps the old file.
int write_genparm_file();
