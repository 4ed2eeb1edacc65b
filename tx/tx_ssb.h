// The SSB speech processor: set-up and microphone analysis, noise gate,
// microphone AGC, RF clipper and re-filter, ALC, resampler and the final
// output stage.
#pragma once

#include <atomic>
#include <cstdint>

// ---- sizes (set by init_ssb_transmit) -----------------------------------
extern float mic_bin_width;
extern int passband_low_bin, passband_high_bin;
extern int speech_t;                       // passband_high_bin/2 - passband_low_bin/2
extern int speech_k0;                      // the bin moved to zero frequency
extern int speech_size, speech_size_log2;  // N2
extern int alc_size, alc_size_log2;        // N3
extern int alc_oversampling;
extern int output_size, output_size_log2;  // OB
extern int speech_band_start, speech_band_end;
extern int alc_band_start, alc_band_end;
extern int output_band_start, output_band_end;
extern int output_block_factor;  // S

// ---- arrays of "txmem" -------------------------------------------------
// The clipper's output ring (the size of the microphone spectrum ring) and
// the re-filtered spectra, with their positions in floats.
struct tx_clip_rings {
  float* timf;
  int timf_mask;
  int timf_write, timf_read;
  float* fft;  // 32 slots of N3 complex
  int fft_size, fft_mask;
  int fft_write, fft_read;
  int fft_drops;  // slots the re-filter dropped for want of room
};
extern tx_clip_rings tx_clip;
extern float* mic_response;
extern float* alctimf;
extern int alctimf_mask;
extern float* alc_forward_peak;
extern float* alc_gain_envelope;
extern float* final_frame;
extern float* final_overlap;
extern float* output_overlap;
extern uint8_t* clip_mute;
extern uint8_t* refilter_mute;
extern uint8_t* alc_mute;

// ---- state ---------------------------------------------------------------
extern int mic_peak;
extern float gate_f_threshold, gate_t_threshold;
extern float mic_agc_gain, mic_agc_decay;
extern float mic_gate_f, mic_gate_t;  // the pass's thresholds
extern float alc_decay, alc_hold;
extern int clip_sign;
extern float clip_gain_scale;
extern float limiter_peak, limiter_previous_peak;
extern float tx_block_peak, tx_previous_block_peak;
extern float tx_resample_position;
extern int tx_resample_count;
extern int tx_output_started;
extern int alc_write_position, alc_apply_position;
// Microphone spectrum blocks dropped by TxAD, counted (see tx_mic).
extern int mic_drops_seen;

void init_ssb_transmit();
// TxAD's SSB step: one microphone block into the spectrum ring.
void ssb_mic_analysis();
// The consumer's position follows TxAD after a drop.
void follow_mic_drops();
// The frequency response over the passband.
void make_mic_response();

// One TxDA pass on the spectrum block at the read position.
void speech_processor_pass();
int mic_noise_gate(float* sum);
void mic_agc(float* sum);
// The clip gain of a gated block (back-transformed here), with the root of
// its largest sample power in *peak; 0 (and *peak 0) when muted.
float speech_clip_gain(int kept, float* peak);
void rf_clipper(float gain, float* largest, float* sum);
void refilter_clipped();
float alc_envelope(float* sum);
float alc_apply(float* sum);
void start_tx_output();
void resample_tx_output();
void make_tx_output(float gain);
// The ALC and output stages of a pass, run while the output queue has room.
void speech_output_stages();
// Hook of the speech-processor screen: the re-filter's spectrum of the
// slot just made (set by the screen while it runs, else null).
extern void (*refilter_spectrum_hook)(const float* block);
