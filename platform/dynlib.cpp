// Shared libraries through dlopen. The program's own folder comes first,
// as a library beside a Windows program did.
#include "platform/dynlib.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <string>

// Finds the folder of the running program and loads shared libraries, trying that folder before
// dlopen's own search. An os_library pointer is dlopen's handle under another type, handed back
// unchanged to dlsym and dlclose.
int os_program_folder(char* buffer, int size)
{
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return -1;
  path[n] = 0;
  char* slash = strrchr(path, '/');
  if (!slash) return -1;
  *slash = 0;
  int len = int(slash - path);
  if (len + 1 > size) return -1;
  memcpy(buffer, path, size_t(len) + 1);
  return len;
}

int os_working_folder(char* buffer, int size)
{
  if (size <= 0 || getcwd(buffer, size_t(size)) == nullptr) return -1;
  return int(strlen(buffer));
}

os_library* os_library_open(const char* name)
{
  if (!name || !name[0]) return nullptr;
  void* h = nullptr;
  if (!strchr(name, '/')) {
    char folder[4096];
    // Length 0 is valid: a program directly in the root folder gives an empty text, and the slash
    // added below completes the path.
    if (os_program_folder(folder, sizeof folder) >= 0) {
      std::string beside = std::string(folder) + "/" + name;
      if (access(beside.c_str(), F_OK) == 0) h = dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
  }
  // Also reached when the copy beside the program exists but fails to load.
  if (!h) h = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  return static_cast<os_library*>(h);
}

void* os_library_symbol(os_library* lib, const char* name)
{
  if (!lib || !name) return nullptr;
  return dlsym(lib, name);
}

void os_library_close(os_library* lib)
{
  if (lib) dlclose(lib);
}
