// Names of new files in the data folder and the failed-creation report.
#include "frame/file_names.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frame/textkit.h"

void tarvik_data_dir(char* result, int size)
{
  const char* home = getenv("HOME");
  if (home && *home)
    snprintf(result, size_t(size), "%s/tarvik_data/", home);
  else
    snprintf(result, size_t(size), "./tarvik_data/");
}

void make_tarvik_data_dir(char* result, int size)
{
  tarvik_data_dir(result, size);
  std::string dir(result);
  if (!dir.empty() && dir.back() == '/') dir.pop_back();
  // An existing folder, or one that cannot be made, is left to the
  // writer's own open and its report.
  mkdir(dir.c_str(), 0755);
}

void emedir_dir(char* result, int size)
{
  const char* home = getenv("HOME");
  if (home && *home)
    snprintf(result, size_t(size), "%s/emedir/", home);
  else
    snprintf(result, size_t(size), "./emedir/");
}

int complete_file_name(const char* name, const char* extension, const char* dir, char* result, int size)
{
  size_t nl = strlen(name), el = strlen(extension);
  bool has_ext = nl >= 5 && nl >= el && strcmp(name + nl - el, extension) == 0;
  const char* prefix = (strchr(name, ':') || name[0] == '/') ? "" : dir;
  int n = snprintf(result, size_t(size), "%s%s%s", prefix, name, has_ext ? "" : extension);
  return (n < 0 || n >= size) ? -1 : 0;
}

void show_create_error(const char* path, int row)
{
  // What the system said (errno as the failed call left it): a full or
  // read-only disk is no missing folder.
  int err = errno;
  char first[160];
  if (err != 0)
    snprintf(first, sizeof first, "Could not create file!! (%s)", strerror(err));
  else
    snprintf(first, sizeof first, "Could not create file!!");
  show_text_at_cell(0, row, first);
  show_text_at_cell(0, row + 1, path);
  show_text_at_cell(0, row + 2, "Make sure directory exists !!");
  show_text_at_cell(0, row + 3, "Press any key");
  flush_and_await_keyboard();
}
