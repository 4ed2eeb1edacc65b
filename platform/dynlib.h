// Run-time loading of shared libraries.
#pragma once

struct os_library;

// Opens a library by its Linux file name (e.g. "libinpout32.so"): first
// from the folder of the program itself, then through the loader's
// search path. A name holding '/' is opened as written. Null when the
// library is absent or refuses to load.
os_library* os_library_open(const char* name);
// The address of a symbol of the library, or null when it has none.
void* os_library_symbol(os_library* lib, const char* name);
void os_library_close(os_library* lib);

// The folder that holds the running program, without a trailing '/'.
// Returns its length, or -1 when it can't be found or doesn't fit.
int os_program_folder(char* buffer, int size);
// The working folder; its length, or -1 when it doesn't fit.
int os_working_folder(char* buffer, int size);
