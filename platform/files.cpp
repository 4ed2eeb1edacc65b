// Folders and file names over POSIX.
#include "platform/files.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

// Creates single folders and finds files whose letter case may differ from the name asked for,
// judging both by what stat reports, so a symbolic link counts as what it points to.
bool os_make_folder(const char* path)
{
  if (mkdir(path, 0755) == 0 || errno == EEXIST) {
    struct stat st;
    // EEXIST also arises when a plain file has this name, so the type decides.
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
  }
  return false;
}

bool os_find_file_nocase(const char* folder, const char* name, char* out, int size)
{
  // The exact spelling first: it needs no listing and wins over others.
  int n = snprintf(out, size_t(size), "%s%s", folder, name);
  if (n < 0 || n >= size) return false;
  struct stat st;
  if (stat(out, &st) == 0 && S_ISREG(st.st_mode)) return true;
  DIR* d = opendir(folder);
  if (d == nullptr) return false;
  bool found = false;
  while (struct dirent* e = readdir(d)) {
    if (strcasecmp(e->d_name, name) != 0) continue;
    n = snprintf(out, size_t(size), "%s%s", folder, e->d_name);
    if (n < 0 || n >= size) continue;
    // A folder may match the name too; the search then goes on.
    if (stat(out, &st) == 0 && S_ISREG(st.st_mode)) {
      found = true;
      break;
    }
  }
  closedir(d);
  return found;
}
