// Waits for a condition that the test then asserts. The limit only keeps a
// broken build from hanging, so it is generous: a loaded machine running
// the sanitizer build may take seconds.
#pragma once

#include <chrono>
#include <thread>

template <typename F>
bool eventually(F cond, double seconds = 20.0)
{
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return cond();
}
