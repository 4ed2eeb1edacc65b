// A directory of its own under /tmp for a benchmark's files, made the
// working directory while the benchmark runs: the parameter files the
// program's routines save there (a graph's place, the settings of a run)
// never land beside the user's own or in the source tree.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

struct scratch_dir {
  std::filesystem::path dir, old_cwd;

  // False when the directory could not be made or entered.
  bool enter()
  {
    char templ[] = "/tmp/tarvik_bench_XXXXXX";
    if (mkdtemp(templ) == nullptr) return false;
    dir = templ;
    std::error_code ec;
    old_cwd = std::filesystem::current_path(ec);
    if (ec) old_cwd = "/";
    std::filesystem::current_path(dir, ec);
    if (ec) {
      std::filesystem::remove_all(dir, ec);
      dir.clear();
      return false;
    }
    return true;
  }

  // Back to the old working directory; the scratch one removed.
  void leave()
  {
    if (dir.empty()) return;
    std::error_code ec;
    std::filesystem::current_path(old_cwd, ec);
    std::filesystem::remove_all(dir, ec);
    dir.clear();
  }
};
