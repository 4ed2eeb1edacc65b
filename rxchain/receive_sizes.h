// Receive buffer sizing: every size, mask, rate and start position of the
// receive chain, worked out from genparm, ui and the chosen FFT versions
// before anything is allocated; and the four sound-device records.
#pragma once

#include <atomic>
#include <cstdint>

struct mode_sizes;

// ---- sound-device records -------------------------------------------------
constexpr int RXAD = 0;  // receiver input
constexpr int RXDA = 1;  // receiver output
constexpr int TXDA = 2;  // transmitter output
constexpr int TXAD = 3;  // transmitter input

// Fields in their fixed order. The queue fields change while the output
// runs and are read by the delay screen, hence atomic.
struct snd_record {
  int32_t buffer_blocks;                   // device blocks in the queue
  std::atomic<int32_t> queued_frames;      // buffer_frames - free_frames
  std::atomic<int32_t> min_queued_frames;  // smallest queued_frames since reset
  std::atomic<int32_t> queued_bytes;       // buffer_bytes - free_bytes
  std::atomic<int32_t> free_frames;
  std::atomic<int32_t> free_bytes;  // free_frames * framesize
  int32_t buffer_frames;            // buffer_blocks * block_frames
  int32_t buffer_bytes;             // buffer_blocks * block_bytes
  int32_t framesize;                // bytes per frame of all channels
  int32_t block_bytes;              // bytes per device block
  int32_t block_frames;             // frames per device block
  float interrupt_rate;             // device blocks per second
};
extern snd_record snd[4];

// Recomputes the derived fields of snd[i]. Does nothing while the RX output
// is closed. For RXDA the free blocks are found first: PortAudio output
// (ui.native_alsa bit 0x04) has all but one block free; waveOut output
// counts the headers not queued at the device, retrying five times 3 ms
// apart while none is free, and keeps its free_frames while no wave
// headers exist. Inconsistent block and buffer
// sizes are internal errors 73197 and 73198 (the fields are still written).
void update_sound_buffer_record(int i);

// ---- sizing results ------------------------------------------------------
// Result of compute_receive_sizes.
constexpr int receive_sizes_done = 0;
constexpr int receive_sizes_block_exists = -1;     // error 1002 reported, nothing changed
constexpr int receive_sizes_network_refused = -2;  // network sizes failed the checks
// The first mixer cannot be fitted with a "First mixer bandwidth reduction"
// inside its limits; genparm keeps the reduction it had.
constexpr int receive_sizes_mixer_refused = -3;
// The text for the user when the sizes were refused (the network set-up
// shows its own and returns to the main menu).
extern char receive_sizes_message[128];

// 1 when a size or total of this run cannot be held by the allocator or by
// 32-bit positions; allocate_receive_buffers then reports out of memory.
extern int receive_sizes_too_large;

// Set by the calibration menu while it sizes a run (lifts the fft1_n 15
// limit of the second-FFT path); cleared by the main menu at receive start.
extern int calibration_sizing;

// Sizes everything from ui, genparm, mode_index and the FFT version table.
// May change genparm.first_mixer_bandwidth_reduction (never past its
// limits) and, with AFC/spur off, genparm.max_no_of_spurs_to_cancel. With
// network input the sender's sizes are checked first; refused sizes change
// nothing.
int compute_receive_sizes();

// After a compute_receive_sizes that failed: a refused mixer is shown to
// the user with its reason, and mode_end_code -1 sends them back to the
// parameter screens. Other failures are left to their callers.
void report_receive_sizes_failure();

// Overlap fraction for the window power in genparm element i (1, 11, 23).
long double window_interleave_ratio(int i);

// From fft1_size and interleave_points: fft1_new_points, interleave_ratio,
// timf1_sampling_speed and fft1_transform_time.
void set_fft1_block_timing();

// ---- values of one run ------------------------------------------------------
extern int fft1mode;
extern int rx_da_bytes;
extern int rx_da_channels;
extern int rf_floats;       // 2 * ui.rx_rf_channels
extern int one_rf_channel;  // ui.rx_rf_channels == 1

extern int fft1_size;
extern int fft1_n;
extern int fft1_yield;
extern int fft1_step;  // floats per fft1 transform
extern int fft1_permute_size;
extern int fft1_table_size;
extern int fft1_window_size;
extern int fft1_blockbytes;  // bytes per fft1 transform
extern float interleave_ratio;
extern int interleave_points;
extern int fft1_new_points;
extern float timf1_sampling_speed;
extern float fft1_transform_time;
extern float fft1_bandwidth;
extern float fft1_bin_width;

extern int fft2_size;
extern int fft2_n;
extern int fft2_yield;
extern float fft2_bandwidth;
extern int fft2_interleave_points;
extern int fft2_new_points;
extern float fft2_interleave_ratio;
extern float fft2_transform_time;
extern int fft2_att_passes;
extern int fft2_fft1_ratio;
extern int fft2_passes_per_step;

extern int finest_size;
extern int finest_stored;
extern float finest_transform_time;
extern float finest_new_fraction;

extern int mix1_yield;
extern float mix1_bins_per_hz;
extern float timf3_sampling_speed;
extern float receive_block_time;

extern int raw_block_bytes;
extern int raw18_source_bytes;
extern int dsp_work_bytes;
extern int mix1_work_bytes;

extern int max_fft1_sumsq;
extern int fft1_sumsq_size;
extern int fft1_sumsq_mask;
extern int fft1_power_on;
extern int wide_sum_slice;
extern int wg_last_bin;

extern int bg_scope_base[8];
extern int bg_scope_offset;
extern int bg_scope_backlog;

// Flags of the chosen backward and second FFT versions.
extern int fft1back_float;  // neither backward nor second FFT is 16-bit
extern int fft1back_mmx;    // the backward FFT version is a 16-bit one
extern int fft2_mmx;        // the second FFT version is a 16-bit one
// Rows of the chosen versions in fft_version_table (-1 none).
extern int fft1_version_no;
extern int fft1back_version_no;
extern int fft2_version_no;

// ---- rings: sizes, masks and positions --------------------------------------
// timf1: raw A/D bytes.
extern int64_t timf1_bytes;
extern int timf1_mask;
extern int timf1_release_bytes;
extern int timf1_blockbytes;
extern std::atomic<int> timf1_write_pos;
extern std::atomic<int> timf1_block_pos;
extern std::atomic<int> timf1_ready_pos;
extern std::atomic<int> timf1_read_pos;

// fft1: floats; transform numbers masked by fft1_no_mask.
extern int fft1_stored;
extern int fft1_no_mask;
extern int fft1_mask;
extern int64_t fft1_bytes;
extern std::atomic<int> fft1_write_pos;
extern std::atomic<int> fft1_ready_pos;
extern std::atomic<int> fft1_read_pos;
extern std::atomic<int> fft1_newest_no;
extern std::atomic<int> fft1_afc_no;
extern std::atomic<int> fft1_read_no;
extern std::atomic<int> fft1_net_write_pos;
extern std::atomic<int> fft1_net_read_pos;
// baseband_net_ring: bytes, written by the output resampler, read by the
// BASEBAND stream.
extern std::atomic<int> baseband_net_write_pos;
extern std::atomic<int> baseband_net_read_pos;

// timf2: elements (4 per point and RF channel).
extern int timf2_points;
extern int timf2_point_mask;
extern int64_t timf2_size;
extern int timf2_mask;
extern int timf2_fft1_step;
extern int timf2_step;
extern std::atomic<int> timf2_write_pos;
extern std::atomic<int> timf2_ready_pos;
extern std::atomic<int> timf2_read_pos;

// fft2: elements; transform numbers masked by fft2_no_mask.
extern int fft2_stored;
extern int fft2_block;  // fft2_size * rf_floats
extern int64_t fft2_ring_size;
extern int fft2_mask;
extern int fft2_no_mask;
extern int fft2_last_no;
extern std::atomic<int> fft2_write_pos;
extern std::atomic<int> fft2_newest_no;
extern std::atomic<int> fft2_afc_no;
extern std::atomic<int> fft2_read_no;
extern std::atomic<int> fft2_valid_count;

// timf3: floats within one area per first-mixer channel.
extern int timf3_size;
extern int timf3_mask;
extern int64_t timf3_total;
extern int timf3_step;
extern std::atomic<int> timf3_write_pos;
extern std::atomic<int> timf3_read_pos;

// The limits the network set-up's answer must meet.
constexpr int net_min_ad_speed = 5000;
constexpr int net_max_ad_speed = 3000000;
constexpr int net_min_block_bytes = 16;
constexpr int net_max_block_bytes = 262144;
constexpr int net_min_fft1_size = 64;
constexpr int net_max_fft1_size = 65536;

// The parameter screen's view of the sizing (the conductor installs both
// as the hooks of frame/mode_params.h): the sizes of the values on screen,
// 1 when known; and a trial allocation of them that reports through
// mode_end_code and frees the block again.
int sizes_for_parameter_screen(mode_sizes* s);
void trial_allocation();
