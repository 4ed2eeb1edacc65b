// A scratch home with its EME folder and a scratch working directory,
// the screen, the key ring and clean moon and station state for the tests
// of the station files and the moon window.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../frame/file_util.h"
#include "../frame/key_ring_util.h"
#include "../frame/semaphore_util.h"
#include "frame/errors.h"
#include "frame/fonts/fonts.h"
#include "frame/key_codes.h"
#include "frame/key_ring.h"
#include "frame/screen.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "graphs/moon_position.h"
#include "graphs/station_database.h"
#include "graphs/station_info.h"

// Gives each test a private home folder and working directory, and restores the process-wide state
// afterwards. SetUp points HOME at the new folder and moves into it, then empties the key ring and
// the station table. Tests place files with write_eme, queue input with put_keys or put_text, and
// look up results with find. The environment, working directory and station globals belong to the
// whole process, so tests built on this cannot run in parallel threads.
struct EmeFolder : ::testing::Test {
  std::string home, emedir, old_home, old_cwd;
  bool had_home = false;
  test_key_ring keys;
  test_semaphores semaphores;

  void SetUp() override
  {
    char tmpl[] = "/tmp/tarvik_eme_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    home = tmpl;
    emedir = home + "/emedir/";
    std::filesystem::create_directory(emedir);
    if (const char* h = getenv("HOME")) {
      had_home = true;
      old_home = h;
    }
    setenv("HOME", home.c_str(), 1);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The old directory must be read before chdir, since TearDown returns to it before deleting
    // the scratch home.
    old_cwd = cwd;
    ASSERT_EQ(chdir(home.c_str()), 0);
    ASSERT_TRUE(set_screen_size(640, 480));
    select_font(1);
    semaphores.remember();
    if (!os_semaphore_is_open(&semaphore_table[SEM_KEYBOARD])) create_semaphore(SEM_KEYBOARD);
    keys.install();
    // Setting read equal to write empties the ring, and the loop below takes the semaphore counts
    // left over from earlier keys.
    key_ring_read.store(key_ring_write.load());
    while (try_wait_semaphore(SEM_KEYBOARD)) {
    }
    kill_flag.store(0);
    error_number.store(0);
    own_info_state.store(0);
    own_station = own_station_record{0, 0, 0, 0};
    free_station_table();
    dx_selected.store(0);
  }
  void TearDown() override
  {
    free_station_table();
    own_info_state.store(0);
    own_station = own_station_record{0, 0, 0, 0};
    dx_selected.store(0);
    kill_flag.store(0);
    error_number.store(0);
    key_ring_read.store(key_ring_write.load());
    while (try_wait_semaphore(SEM_KEYBOARD)) {
    }
    keys.restore();
    semaphores.restore();
    // A failed return is reported without leaving TearDown, so HOME is still restored and the
    // folder removed.
    if (chdir(old_cwd.c_str()) != 0) ADD_FAILURE() << "cwd";
    if (had_home)
      setenv("HOME", old_home.c_str(), 1);
    else
      unsetenv("HOME");
    std::filesystem::remove_all(home);
  }

  void write_eme(const std::string& name, const std::string& text) { write_file(emedir + name, text); }
  std::string read_eme(const std::string& name) { return read_file(emedir + name); }
  bool eme_exists(const std::string& name) { return std::filesystem::exists(emedir + name); }
  void put_keys(const std::vector<int>& keys)
  {
    // The parameter hides the fixture's key ring member of the same name.
    for (int k : keys) key_ring_put(k);
  }
  void put_text(const std::string& s)
  {
    for (char c : s) key_ring_put(c);
    key_ring_put(key_enter);
  }
  // An empty table with the room of a rebuild.
  void start_table()
  {
    free_station_table();
    station_table = static_cast<station_record*>(calloc(station_build_capacity, sizeof(station_record)));
    station_count = 0;
  }
  static std::string call_of(const station_record& r) { return std::string(r.call, 12); }
  // Calls may have at most 12 characters, because a longer one makes the unsigned difference wrap.
  // Five characters get seven blanks.
  static std::string padded(const std::string& call) { return call + std::string(12 - call.size(), ' '); }
  const station_record* find(const std::string& call)
  {
    // The first match wins, and the pointer refers into station_table, so it ends with that table.
    for (int i = 0; i < station_count; i++)
      if (call_of(station_table[i]) == padded(call)) return &station_table[i];
    return nullptr;
  }
};
