// Platform services every part of the program uses: giving up the
// processor and sleeping, the program clock and the time of day,
// processor times, parallel-port bytes, key upper-casing, and the empty
// hook routines called at fixed points.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/clock.h"
#include "platform/device_entries.h"

// The value most recently returned by hires_seconds.
// Processors the program may run on, counted at start-up.
extern int cpu_count;

// Parallel-port library, bound at start-up when present.
extern int port_library_loaded;
extern inp32_entry Inp32;
extern out32_entry Out32;

extern std::atomic<double> current_time;
// hires_seconds taken with the last time stamp of ms_of_day_utc(1); the
// network sender paces its packets from it.
extern std::atomic<double> stamp_hires_time;

// Parallel-port set-up, filled by init_parport_pins. The data port is
// ui.parport itself.
extern int parport_status_port;
extern int parport_control_port;
extern int echo_pin_mask;      // status-register bit of the echo pin
extern int echo_pin_inverted;  // 0 or 0x80: the echo bit reads inverted

// Serial port: the program has none; start-up marks it closed and the
// close-down closes nothing.
extern int serial_port_open;
void serial_port_mark_closed();
void serial_port_close();

// Starts the program clock: its origin is the high 32 bits of the counter
// now. A missing frequency is fatal error 1215, a failing counter read
// 1216; start-up goes on after either.
void init_clock();

// Sleeping.
// Gives up the processor, unless this thread did so less than 0.1 ms ago.
void yield_cpu();
// The times this thread has given up the processor in yield_cpu.
int64_t yield_cpu_count();
// Sleeps trunc(n / 1000) ms; below 1000 us it only yields.
void sleep_microseconds(int n);

// Seconds on the program clock (also stored in current_time). A failing
// counter read is fatal error 10002 and gives 0.0.
double hires_seconds();
// Milliseconds since midnight UTC, 0..86399999. With remember non-zero it
// first sets stamp_hires_time.
int ms_of_day_utc(int remember);
// UTC seconds since 1970-01-01 00:00 (64 bits: valid past 2038).
int64_t seconds_since_1970();
// The same count for a given time (the milliseconds are dropped); the
// leap rule holds for 1970..2099.
int64_t seconds_since_1970_of(const os_system_time* t);

// Processor time of the process and the time all processors together had
// (hires_seconds x cpu_count); both 0 when the process time can't be read.
void process_cpu_time(double* cpu, double* elapsed);
// Processor time of worker thread n, in seconds; 0.0 when it can't be read.
double thread_cpu_time(int n);

// Parallel port. 0 when the port library was not loaded; otherwise sets
// the echo pin from ui.parport_read_pin and the status and control ports
// from ui.parport, and returns 1.
int init_parport_pins();
// The same with the two settings given.
int init_parport_pins_for(int parport, int read_pin);
// Inp32 of the port; the byte comes back sign-extended (128..255 as
// -128..-1).
int port_read_byte(int port);
// Out32 of the low byte of value.
void port_write_byte(int value, int port);

// c - 32 for 'a'..'z', every other value unchanged.
int key_to_upper(int c);

// Empty routines called at fixed points.
void narrowband_step_hook();
void run_start_hook();
void moon_draw_hook();
void command_key_hook_a();
void command_key_hook_b();
void freq_text_hook();
void closedown_hook();
void parport_access_begin();
void parport_access_end();
void tx_output_start_hook();
void output_stopped_hook();
double synthetic_noise_sample(int level);
void mode_title_hook(const char* text);
void after_file_close_hook();
void mouse_hook_a();
void mouse_moved_hook();
void area_redraw_hook(int x1, int x2, int y);
