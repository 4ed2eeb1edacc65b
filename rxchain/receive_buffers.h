// The receive chain's memory block "fft1,fft2": every ring, work area and
// table of a run in one guarded block, its tables and start state, the
// mixer records and their tables, and the release of a run's blocks.
#pragma once

#include "frame/run_cells.h"

#include <atomic>
#include <cstdint>

#include "frame/memory.h"

// ---- mixer records ----------------------------------------------------------
// Fields in their fixed order. window holds reciprocals of the window
// (size/2 + 1 entries); permute is the 16-bit bit-reversal table; table
// the sine table of size/2 complex entries.
struct mixer_record {
  float* window;
  float* crossfade_cos;
  float* crossfade_sin;
  uint16_t* permute;
  float* table;
  int interleave_points;
  int new_points;
  int crossover_points;
  int size;
  int n;
};
extern mixer_record mix1;
extern mixer_record mix2;

// Window, sine and permutation tables, crossover points and cos^2/sin^2
// cross-fade tables of a mixer record from its size, new and interleave
// points and the window power in genparm element i (1, 11 or 23).
void make_mixer_tables(mixer_record* m, int i);

// ---- the block ---------------------------------------------------------------
// Room for every array of the largest set-up (TX TEST with the second FFT,
// AFC and spurs registers more than 85).
constexpr int receive_block_capacity = 96;
extern memalloc_entry receive_block_table[receive_block_capacity + 1];
extern void* receive_block_handle;  // null while no block exists
// Its size as memalloc gave it is receive_block_bytes (frame/memory.h).

// full 0: registration and allocation only (the parameter screen's memory
// trial; the caller frees again). full 1: also tables, corrections and the
// start state. Out of memory: mode_end_code 2; spur removal impossible with
// the storage time: mode_end_code -2.
void allocate_receive_buffers(int full);
// Checks (unless kill_flag) and frees every block of a run.
void free_receive_buffers();

// The arrays, named by their registration ids in the comments.
extern uint8_t* timf1;                // 2
extern int16_t* timf1_int16;          //   16-bit view of timf1
extern int32_t* timf1_int32;          //   32-bit view of timf1
extern float* fft1_window;            // 3
extern float* fft1_table;             // 4, sign mask in the 16 bytes before it
extern float* fft1_work;              // 5
extern float* fft1back_work;          // 551
extern float* mix1_work;              // 552
extern uint8_t* rxad_block;           // 553, also the packed 18-bit block
extern uint16_t* fft1_permute;        // 6
extern float* fft1_filtercorr;        // 7, sign mask in the 16 bytes before it
extern float* fft1;                   // 8
extern float* waterfall_power_sums;   // 9
extern float* fft1_sumsq;             // 10
extern float* fft1_power;             // 1011 / 2011
extern float* wide_spectrum_sum;      // 13
extern float* fft1_iqcorr;            // 14
extern int16_t* wide_prev_y;          // 15
extern float* fft1_desired;           // 16
extern float* wide_spectrum_scale;    // 17
extern float* timf3;                  // 20
extern int16_t* bg_scope_y;           // 21
extern uint8_t* sellim_hold;          // 22
extern float* sellim_weight;          // 23
extern float* sellim_group_noise;     // 24
extern float* timf2_split;            // 25
extern float* sellim_fft2_power;       // 554
extern float* mix1_freq_window;       // 26
extern float* fft1back_invwin;        // 3029
extern int16_t* fft1back_invwin16;    // 2029
extern int16_t* fft1back_work16;      // 30
extern uint16_t* fft1back_permute;    // 31
// fft1back_permute is a plain bit reversal.
extern bool fft1back_permute_plain;
extern float* hires_sum;              // 3925
extern float* hires_pol_sum;          // 3926
extern float* timf2;                  // 32, float path
extern int16_t* timf2_int16;          // 32, 16-bit path (same array)
extern float* timf2_weak_power;       // 33, float path
extern uint32_t* timf2_weak_power16;  // 33, 16-bit path (same array)
extern float* fft1back_table;         // 34, or the same array as fft1_table
extern int16_t* fft1back_twiddles16;  // 35
extern float* fft2_power;             // 1039 / 2039
extern float* fft2_power_sum;         // 1040 / 2040
extern int32_t* fft2_permute;         // 3039
// fft2_permute would be a plain bit reversal that only the two-channel
// AVX2 16-bit first pass reads: it forms the entries itself, and the
// table is left unbuilt.
extern bool fft2_permute_plain;
extern int16_t* fft2_int16;           // 3038, 16-bit path
extern int16_t* fft2_twiddles16;      // 3040
extern int16_t* fft2_window16;        // 3041
extern float* fft2;                   // 1036, float path
extern uint16_t* fft2_permute16;      // 1037
extern float* fft2_table;             // 1038
extern float* fft2_window;            // 1041
extern float* afc_track;              // 43
extern float* afc_start_fq;           // 44
extern float* afc_fq_accel;           // 45
extern float* afc_fq_step;            // 46
extern int16_t* afc_avg_count;        // 47
extern float* afc_peak_fq;            // 48
extern float* afc_peak_power;         // 49
extern float* afc_avg_power;          // 50
extern float* afc_fit_fq;             // 51
extern void* spur_history;            // 1052 int16 / 2052 float
extern int32_t* spur_location;        // 53
extern int32_t* spur_age;             // 54
extern float* spur_profile;           // 55
extern float* spur_d2;                // 56
extern float* spur_d1;                // 57
extern float* spur_d0;                // 58
extern float* spur_ampl;              // 59
extern float* spur_noise;             // 60
extern float* spur_mean_change;       // 61
extern float* spur_pol;               // 62
extern float* spur_shape;             // 63
extern float* spur_freq;              // 64
extern int32_t* spur_shape_index;     // 65, every entry -1 at the start
extern float* spur_amplitude_history; // 66
extern float* spur_search_acc;        // 67 / 68
extern float* spur_search_avg;        // 67
// Four work arrays of finest_size bytes each, laid one after another from
// the start of sellim_fft2_power (second FFT) or fft1_work.
extern uint8_t* spur_search_work[4];
extern int16_t* txtest_short[7];  // 7201 7211 7202 7206 7207 7217 7208
extern float* txtest_float[3];    // 7204 7205 7215
extern float* txtest_power;       // 7203
extern uint8_t* meter_text_area;  // 7246
extern float* meter_history[4];   // 7247 7254 7248 7249
extern uint8_t* meter_flags;      // 7250
extern int meter_history_size;    // M: screen width rounded up to a power of two
extern uint8_t* fft1_net_ring;    // 7467
extern int fft1_net_ring_mask;
extern int16_t* baseband_net_ring;  // 7577
extern int baseband_net_ring_mask;  // bytes
extern int baseband_net_chunk;      // bytes per send

// Where the spur routines find the finest FFT: its transforms (float or
// int16), its power rows and its transform numbers.
extern void* spur_fft_transforms;
extern float* spur_fft_power;
extern std::atomic<int>* spur_newest_no;
extern std::atomic<int>* spur_afc_no;
extern std::atomic<int>* spur_read_no;
extern int spur_no_mask;

// ---- run state set at allocation ---------------------------------------------
// Kept here until the units that own them are in the tree.
constexpr int max_mix1_channels = 8;
extern std::atomic<float> mix1_channel_freq[max_mix1_channels];  // < 0: no signal
extern std::atomic<int> mix1_pixel[max_mix1_channels];           // wide-graph column, -1 none
extern std::atomic<int> narrowband_state;
// Stage delays of the delay screen, seconds.
// Written by compute_buffer_delays in Scre, Ndsp and RxDA, read by the
// tune thread: relaxed atomics.
extern std::atomic<float> timf1_delay, fft1_delay, timf2_delay, fft2_delay, timf3_delay, fft3_delay,
    baseband_delay, da_delay;
extern std::atomic<float> total_delay;
extern std::atomic<int> show_margins;
extern std::atomic<int> show_delays;
extern std::atomic<int> audio_recording_request;
extern std::atomic<int> ad_resolution_mask;
extern std::atomic<int> input_overrun_count;
extern std::atomic<float> measured_input_rate;
extern int fft1back_att_n;  // working copy of "First backward FFT att. N"
extern std::atomic<int> raw_recording_on;
// Peaks of the amplitude-margins screen; restarted at every run and by
// the input path when statistics_reset_count changes.
extern std::atomic<int> ad_peak[4];
extern std::atomic<float> timf2_weak_peak[2];
extern std::atomic<float> timf2_strong_peak[2];
void clear_amplitude_peaks();
// A raw recording being written is closed by close_raw_recording
// (io/raw_file.h), a .wav recording by stop_audio_recording (io/wav_file.h).
