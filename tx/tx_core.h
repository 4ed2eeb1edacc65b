// The transmitter's common frame: the input and output block sizes, the
// oscillator and levels, the conversion of an output block for the D/A
// converter with the rate control, and the cells the transmit threads share
// with the TX window, the retune and the set-up screens.
#pragma once

#include <atomic>
#include <cstdint>

// The modes that key a carrier (the CW-type modes) and RADAR.
bool tx_cw_type_mode(int mode);

// ---- input side --------------------------------------------------------
extern int tx_input_block_frames;   // frames per input block, a power of two
extern int tx_input_block_samples;  // frames x channels
extern int tx_input_block_log2;     // log2 of the frames
extern int tx_input_block_half;     // half of the frames
// 0 16-bit mono, 1 16-bit stereo, 2 32-bit mono, 3 32-bit stereo.
extern int tx_ad_format;
extern int tx_da_format;

// The microphone ring of 16 input blocks (int16 or int32 samples by "Tx ad
// bytes") and the microphone spectrum ring of 16 blocks of N2 complex
// floats. TxAD writes both; the spectrum ring's read position belongs to
// its consumer (TxDA or the speech screen). Positions are published with
// release after the contents and read with acquire.
struct tx_mic_rings {
  void* timf;
  int timf_size, timf_mask;
  std::atomic<int> timf_write, timf_read;
  float* fft;
  int fft_size, fft_mask;  // floats
  std::atomic<int> fft_write, fft_read;
  // Spectrum blocks TxAD dropped because the consumer had not made room.
  std::atomic<int> fft_drops;
};
extern tx_mic_rings tx_mic;

// ---- output side -------------------------------------------------------
extern float* txout;  // interleaved I, Q
extern int txout_fill;
extern int tx_output_block_frames;
extern void* tx_da_block;  // int16 or int32 by "Tx da bytes"
extern float tx_resample_ratio;
extern float tx_ratio_scale;
extern float tx_target_delay;
extern int tx_pending_input;
extern int tx_block_count;
extern float tx_delay_sum;
extern float tx_delay_error;

// ---- oscillator and levels --------------------------------------------
extern float tx_pilot_amplitude;
extern std::atomic<float> tx_output_amplitude;
extern double tx_nco_phasor[2];
extern float tx_fine_offset;
extern std::atomic<int> tx_output_on;
extern std::atomic<int> tx_screen_active;
// The per-sample phase step as a consistent (cos, sin) pair: the retune
// publishes it under a sequence counter, each generator call takes one
// snapshot.
void publish_tx_nco_step(double c, double s);
void tx_nco_step_snapshot(double* c, double* s);

// The memory block "txmem" of the run or screen (null when none).
extern void* txmem_handle;

// ---- routines ----------------------------------------------------------
void init_tx_common(float block_seconds);
void set_tx_input_sizes();
void set_tx_sample_formats();
void set_tx_nco_frequency();
// Renormalises tx_nco_phasor to magnitude 1.
void normalize_tx_phasor();
// One D/A sample of an I or Q value: truncated toward zero at the scale,
// saturated at the integer limits, NaN 0.
int16_t tx_da_sample16(float v);
int32_t tx_da_sample32(float v);
// Converts txout into the D/A block, writes it and runs the rate control.
void write_tx_output_block();
// Clears the rate control.
void reset_tx_rate_control();
// Both microphone rings empty, no drops counted.
void reset_tx_mic_rings();
// The stop of a set-up screen or a run: marks the transmit input and output
// closed, frees "txmem" and closes semaphore 7.
void release_tx_resources();
// A wait of at most worker_wait_ms on semaphore 7: 1 when a post was
// taken, 0 on a time-out, -1 when the slot is not open. The caller's
// status byte is left alone (the main menu waits to see TxDA running).
int wait_tx_semaphore();
