// A scratch working directory for a test that writes files: enter() makes
// and enters it, leave() goes back and removes it.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <string>

struct scratch_dir {
  std::string dir, old_cwd;
  void enter(const std::string& tag)
  {
    std::string tmpl = "/tmp/" + tag + "_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    old_cwd = cwd;
    ASSERT_EQ(chdir(dir.c_str()), 0);
  }
  void leave()
  {
    ASSERT_EQ(chdir(old_cwd.c_str()), 0);
    std::system(("rm -rf '" + dir + "'").c_str());
  }
};
