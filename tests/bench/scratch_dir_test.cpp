// The benchmarks' scratch directory: what a benchmark saves by a relative
// name (a graph's parameter file) lands there, never in the directory it
// was started from, and nothing of it is left once it ends.
#include "bench/scratch_dir.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

TEST(ScratchDir, FilesSavedByNameLandThereAndGoWithIt)
{
  const fs::path start = fs::current_path();
  // The user's own parameter file in the directory the benchmark starts in.
  std::string templ = (fs::temp_directory_path() / "tarvik_scratch_test_XXXXXX").string();
  ASSERT_NE(mkdtemp(templ.data()), nullptr);
  const fs::path home = templ;
  std::ofstream(home / "par_ssb_wg") << "the user's own\n";
  fs::current_path(home);

  scratch_dir scratch;
  ASSERT_TRUE(scratch.enter());
  const fs::path dir = fs::current_path();
  EXPECT_NE(dir, home);
  EXPECT_EQ(dir.parent_path(), fs::path("/tmp"));
  EXPECT_TRUE(fs::is_empty(dir));
  std::ofstream("par_ssb_wg") << "the benchmark's\n";

  scratch.leave();
  EXPECT_EQ(fs::current_path(), home);
  EXPECT_FALSE(fs::exists(dir));
  std::ifstream kept(home / "par_ssb_wg");
  std::string line;
  std::getline(kept, line);
  EXPECT_EQ(line, "the user's own");
  EXPECT_EQ(std::distance(fs::directory_iterator(home), fs::directory_iterator()), 1);

  // A second leave, and one without an enter, change nothing.
  scratch.leave();
  scratch_dir never;
  never.leave();
  EXPECT_EQ(fs::current_path(), home);

  fs::current_path(start);
  fs::remove_all(home);
}
