// The names of the files the user saves (recordings, .wav files, screen
// dumps) and the report of one that could not be created.
#pragma once

// The report of a file that could not be created:
// "Could not create file!!" at text cell (0, row), the path below it,
// "Make sure directory exists !!" and "Press any key", then a key wait
// (keyboard emptied first).
void show_create_error(const char* path, int row);

// Name completion of the recording writers and the dump: the extension is
// appended unless the name already ends in it; a name holding ':' or
// starting with '/' is used as written, any other goes under dir (which
// ends in '/'). The result holds at most size - 1 characters; 0 when it
// fits, -1 when the name was too long for it.
int complete_file_name(const char* name, const char* extension, const char* dir, char* result, int size);

// $HOME/tarvik_data/ with its trailing '/', into result; "./tarvik_data/"
// when HOME is unset.
void tarvik_data_dir(char* result, int size);
// The same for the EME folder: $HOME/emedir/ or "./emedir/".
void emedir_dir(char* result, int size);
// tarvik_data_dir for a writer: the folder is made when it is missing, so
// that the first recording or picture of a new installation has its place.
void make_tarvik_data_dir(char* result, int size);
