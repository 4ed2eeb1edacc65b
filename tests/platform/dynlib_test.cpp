/*
 * Loads small simulated port libraries from the build folder and looks up their entries by name,
 * including names that are not there. The program's own folder is checked as well, because a
 * library given by bare name has to be found in it. Each library that opens is closed again in the
 * same test.
 */
#include "platform/dynlib.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <string>

namespace {

const std::string sim_folder = std::string(TARVIK_BINARY_DIR) + "/sim/";

TEST(dynlib, loads_the_simulated_port_library_and_finds_its_entries)
{
  std::string path = sim_folder + "inpout_good/libinpout32.so";
  os_library* lib = os_library_open(path.c_str());
  ASSERT_NE(lib, nullptr) << path;
  auto in = reinterpret_cast<short (*)(short)>(os_library_symbol(lib, "Inp32"));
  auto out = reinterpret_cast<void (*)(short, short)>(os_library_symbol(lib, "Out32"));
  ASSERT_NE(in, nullptr);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(os_library_symbol(lib, "NoSuchEntry"), nullptr);
  out(0x378, 0x1a5);
  // Only the low eight bits come back: 0x1a5 was written and 0xa5 is read.
  EXPECT_EQ(in(0x378), 0xa5);
  os_library_close(lib);
}

TEST(dynlib, library_without_out32)
{
  std::string path = sim_folder + "inpout_no_out32/libinpout32.so";
  os_library* lib = os_library_open(path.c_str());
  ASSERT_NE(lib, nullptr) << path;
  EXPECT_NE(os_library_symbol(lib, "Inp32"), nullptr);
  EXPECT_EQ(os_library_symbol(lib, "Out32"), nullptr);
  os_library_close(lib);
}

TEST(dynlib, absent_library_gives_null)
{
  EXPECT_EQ(os_library_open("libtarvik_no_such_library.so"), nullptr);
  EXPECT_EQ(os_library_open(""), nullptr);
  EXPECT_EQ(os_library_symbol(nullptr, "Inp32"), nullptr);
}

TEST(dynlib, program_folder_holds_the_test_program)
{
  char folder[4096];
  int n = os_program_folder(folder, sizeof folder);
  ASSERT_GT(n, 0);
  EXPECT_EQ(access((std::string(folder) + "/test_platform").c_str(), X_OK), 0) << folder;
  char tiny[4];
  // Four bytes can't hold the path, and the call reports -1 rather than a shortened length.
  EXPECT_EQ(os_program_folder(tiny, sizeof tiny), -1);
}

}  // namespace

namespace {

TEST(dynlib, bare_name_is_found_beside_the_program)
{
  char folder[4096];
  ASSERT_GT(os_program_folder(folder, sizeof folder), 0);
  // The process id keeps the copies of test programs running at the same time apart.
  std::string name = "libtarvik_probe_" + std::to_string(getpid()) + ".so";
  std::string copy = std::string(folder) + "/" + name;
  std::string from = sim_folder + "inpout_good/libinpout32.so";
  FILE* in = fopen(from.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  FILE* out = fopen(copy.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, in)) > 0) fwrite(buf, 1, n, out);
  fclose(in);
  // Closing flushes the buffered tail of the copy, and the loader needs the whole file.
  fclose(out);
  os_library* lib = os_library_open(name.c_str());
  // The name is removed before the result is checked, so a failed load leaves no file behind. A
  // library already mapped stays usable without its name.
  unlink(copy.c_str());
  ASSERT_NE(lib, nullptr);
  EXPECT_NE(os_library_symbol(lib, "Out32"), nullptr);
  os_library_close(lib);
}

}  // namespace
