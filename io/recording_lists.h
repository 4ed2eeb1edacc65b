// The recording lists "adfile" (raw recordings) and "adwav" (.wav
// recordings), each also read as ".txt": one recording per line, optionally
// followed by the parameter file of the mode to play it with. Choosing a
// line opens the recording for the playback thread.
#pragma once

#include <cstdint>
#include <cstdio>

#include "frame/mode_params.h"

// The chosen line's recording name (at most 60 characters), opened as
// written.
constexpr int recording_name_size = 61;
extern char recording_name[recording_name_size];

// The recording open for input (raw or .wav) is raw_file (frame/mode_params.h),
// null when none.

// The selection in force: 0 the list's first line, non-zero the user
// chooses; list_choice the line chosen (-1 not yet). Kept so that a
// restart of the mode opens the same recording without asking.
extern int list_select;
extern int list_choice;

// select 0: the first line; non-zero: the user chooses; -1: the previous
// selection again. 0 when the recording is open and its header read, 1
// otherwise.
int open_input_recording(int select);
// Closes the recording open for input, if any.
void close_input_recording();

// Fills recording_name and recording_par_name from one list line; the
// blank after the recording name becomes a terminating zero. 0, or 1 after
// internal error 1104, 1115 or 1120.
int parse_list_line(char* line);

// Shows the list and lets the user pick a line, or takes list_choice; the
// list is then positioned at the start of the chosen line. 0 when chosen;
// 1 when the list has no entry (help page 314 shown) or the kill flag is
// set.
int select_list_entry(char* buffer, FILE* list);

// Opens list name, else name.txt; null when neither opens.
FILE* open_recording_list(const char* name);
// The list's steps after the list is open: the chosen (or first) line
// parsed into recording_name. 0 when a name was found; 1 after help page
// help_page (too little text) or an internal error. Closes the list.
int read_recording_list_line(FILE* list, int help_page);

// The name box of the recording writers: pauses the screen thread, saves
// the 48 x 7 text cells from text row row and asks for a file name there
// (prompt, "ENTER to skip.", "=>"). The name is completed with extension
// and the data folder into path. 1 with a name; 2 when the completed name
// does not fit (path then holds the name as typed); 0 for an empty name;
// -1 for the kill flag, or when the screen area found no memory (internal
// error memory_error, the screen thread resumed). Unless -1,
// close_name_box puts the screen back.
struct name_box {
  uint8_t* saved;
  int width;
  int height;
  int y;
};
int ask_recording_name(int row, const char* prompt, const char* extension, int memory_error, name_box* box,
                       char* path, int size);
void close_name_box(name_box* box);
