// The own station: its file own_info in the EME folder, read when the menu
// thread starts, and the own-station screen of main-menu key M, which
// also rebuilds the station database.
#pragma once

#include <atomic>

struct own_station_record {
  int auto_init;       // 0 or 1
  int utc_correction;  // whole hours added to the system's UTC
  float latitude;      // degrees, north positive
  float longitude;     // degrees, east positive
};
extern own_station_record own_station;

// 0 no own data (file missing or faulty); 1 the file exists but "Auto
// init" is 0 (only the start-up reading stops there); 2 own data loaded.
extern std::atomic<int> own_info_state;

// Reads own_info. With own_info_state 0 on entry a file whose "Auto init"
// is 0 stops at state 1; otherwise all four keys are read, the own locator
// is computed into locator_text and the state becomes 2. A damaged file
// shows the data-error screen, waits for a key and leaves state 0.
void read_own_info();
// Writes own_station as own_info (the four keys) through a temporary file;
// 1 when the file was replaced.
int write_own_info();

// Main-menu key M: the own-station screen and the database rebuild.
// Returns to the menu when done or when kill_flag is set.
void own_info_setup();

// The path of a file in the EME folder ($HOME/emedir/). Returns 0 when it
// does not fit.
int emedir_path(const char* name, char* out, int size);
// Creates the EME folder when it is missing; 0 when it can't be had.
int make_emedir();

// Numbers in the C notation whatever the locale: a "%f"-style reading
// (leading blanks, an optional sign) and "%.Nf" / "%d" writing. The
// readers return the characters taken, 0 when there is no number.
int scan_float_c(const char* text, int length, double* value);
int scan_int_c(const char* text, int length, long* value);
// The value with `decimals` digits after the point into out (terminated);
// returns the length.
int format_fixed_c(double value, int decimals, char* out, int size);

// Writes a file of the EME folder through a temporary file renamed over
// the old one, creating the folder when needed. 1 when the file was
// replaced; on 0 the old file is left whole.
int replace_emedir_file(const char* name, const char* data, int length);
// Reads a whole file as raw bytes into a buffer of malloc (terminated
// with a 0 that is not counted). 1 on success; 0 when it can't be opened
// or read; -1 when there is no memory.
int read_whole_file(const char* path, char** data, int* length);

// One typed value of the own-station screen (line 0..4: the four keys and
// the locator) applied to own_station; an empty text, or one that holds
// no finite number, changes nothing.
void apply_own_station_entry(int line, const char* entry);
