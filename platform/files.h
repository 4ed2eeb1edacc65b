// Folders and file names: what the station files need beyond stdio.
#pragma once

// Creates the folder (one level) when it does not exist. True when it
// exists afterwards.
bool os_make_folder(const char* path);

// Looks for a file named `name` in `folder` (which ends with '/'),
// letters compared without regard to case. On success writes the folder
// and the name as it stands on disk into out and returns true; false
// when there is none or the result does not fit in size.
bool os_find_file_nocase(const char* folder, const char* name, char* out, int size);
