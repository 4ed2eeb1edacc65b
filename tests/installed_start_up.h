// Installs what the start-up installs before any thread runs (the thread
// bodies and the base's hooks), once for every test of a binary that links
// the conductor. Included by one test file of such a binary.
#pragma once

#include <gtest/gtest.h>

#include "conductor/thread_table.h"

namespace {

class InstalledStartUp : public ::testing::Environment {
 public:
  void SetUp() override
  {
    install_thread_table();
    install_layer_hooks();
  }
};
[[maybe_unused]] ::testing::Environment* const installed_start_up =
    ::testing::AddGlobalTestEnvironment(new InstalledStartUp);

}  // namespace
