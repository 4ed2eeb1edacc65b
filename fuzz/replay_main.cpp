// Runs a fuzz target over its seed corpus without libFuzzer, so that the
// test build keeps every target building and every seed passing. Each
// argument is a file or a folder of files; no input found is a failure.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

static bool read_input(const std::string& path, std::vector<uint8_t>* out)
{
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  out->clear();
  uint8_t b[4096];
  size_t n;
  while ((n = fread(b, 1, sizeof b, f)) > 0) out->insert(out->end(), b, b + n);
  fclose(f);
  return true;
}

int main(int argc, char** argv)
{
  // Absolute paths: the targets change into a folder of their own.
  std::vector<std::string> inputs;
  for (int i = 1; i < argc; i++) {
    char* full = realpath(argv[i], nullptr);
    if (full == nullptr) {
      fprintf(stderr, "%s: not found\n", argv[i]);
      return 1;
    }
    std::string arg = full;
    free(full);
    struct stat st;
    if (stat(arg.c_str(), &st) != 0) {
      fprintf(stderr, "%s: not found\n", argv[i]);
      return 1;
    }
    if (!S_ISDIR(st.st_mode)) {
      inputs.push_back(arg);
      continue;
    }
    DIR* d = opendir(arg.c_str());
    if (d == nullptr) return 1;
    std::vector<std::string> names;
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(arg + "/" + e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    inputs.insert(inputs.end(), names.begin(), names.end());
  }
  if (inputs.empty()) {
    fprintf(stderr, "no inputs\n");
    return 1;
  }
  std::vector<uint8_t> data;
  for (const std::string& path : inputs) {
    if (!read_input(path, &data)) {
      fprintf(stderr, "%s: unreadable\n", path.c_str());
      return 1;
    }
    LLVMFuzzerTestOneInput(data.data(), data.size());
  }
  printf("%zu inputs\n", inputs.size());
  return 0;
}
