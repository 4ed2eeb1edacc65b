// Sound input and output through the wave-audio layer: the capture of the
// receive input with its input thread RxAD, the receive audio output
// (wave output or the PortAudio stream) and the transmit sound operations,
// which have no device behind them.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/wave_device.h"

// -1 closed, 0 wave output, 1 PortAudio.
extern std::atomic<int> rx_output_state;
// Open states of the transmit audio input and output: -1 closed.
extern std::atomic<int> tx_input_state;
extern std::atomic<int> tx_output_state;
// 1 while the first or second capture device is open; cleared by the
// device's close notification.
extern std::atomic<int> rx_input_open;
extern std::atomic<int> rx_input2_open;
// 1 while the "rxin1_buf" event is held.
extern std::atomic<int> rx_input_event_exists;

// The format of every capture open.
extern wave_format capture_format;
// Buffers per capture device of the open input.
extern int rx_input_buffer_count;

// The open states of the start-up clearing.
void init_audio_state();
// Clears the two open flags of the sound input.
void clear_sound_input_flags();
// Marks the sound-input event as not held.
void mark_sound_input_event_absent();

// bits 16: 16-bit samples, the extensible layout only with bit 0 of
// ui.native_alsa; 24: 24 valid bits in 32-bit containers, which needs that
// bit (else internal error 2654844 and nothing is set).
void set_capture_format(int channels, int bits);

// Opens the capture device(s) of ui.rx_ad_device_no (two when it is 256
// or more), queues rx_input_buffer_count buffers on each and starts them.
void open_rx_audio_input();
// Resets and closes the device(s), waits for their close notifications,
// frees the buffers and lets the events go. Nothing unless open.
void close_rx_audio_input();
// Body of the thread RxAD: captures into timf1 block by block and hands
// each block to the common input path.
void rx_audio_input_thread();
// Notifications of the first and second capture device.
void rx_input_callback1(wave_device* device, int message, wave_header* header, void* user);
void rx_input_callback2(wave_device* device, int message, wave_header* header, void* user);

// Sizes snd[RXDA] and opens the receive output (PortAudio with bit 2 of
// ui.native_alsa). Nothing while the output is open or ui.rx_da_device_no
// is -2.
void open_rx_audio_output();
// Queues block_bytes of snd[RXDA] from block at the wave output (the
// caller moves the ring's read position); waits while the next header is
// still queued (polls that end once RxDB is told to stop).
int write_rx_audio_block(const uint8_t* block);
// Drops what the wave output holds; nothing with PortAudio selected.
void reset_rx_audio_output();
void close_rx_audio_output();
void rx_output_callback(wave_device* device, int message, wave_header* header, void* user);
// Output headers not queued at the device; -1 while no wave headers exist
// (output closed, or PortAudio's), so a caller keeps what it knew.
int rx_output_free_header_count();

// ---- transmit sound: no device is read or written -------------------------
// The transmit operations the transmitter calls live in io/tx_audio.cpp and
// nowhere else, so that a test can put its own in their place at link time.
//
// Clears the first byte of the buffer; 1 when an input block came, which
// never happens here.
int read_tx_audio_input(uint8_t* buffer);
// Clears the first byte of the buffer; nothing is sent.
void write_tx_audio_output(uint8_t* buffer);
// Frames queued in the transmit output and input (queued_frames of
// snd[TXDA] and snd[TXAD]).
int tx_output_queued();
int tx_input_queued();
void mark_tx_output_closed();
void mark_tx_input_closed();
void tx_setup_hook();
void setup_tx_soundcard();
void tx_output_callback(wave_device* device, int message, wave_header* header, void* user);
// Always ends in an internal error: 1234 when the device can't be opened,
// else 1237 after closing it again.
void open_tx_audio_output();
