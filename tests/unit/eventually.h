// The one wait helper of the unit tests: polls a condition every millisecond
// until it holds or a wide real-time limit passes. The limit only bounds a
// failing test; no test asserts on how long the wait took.
#pragma once
#include <chrono>
#include <thread>

namespace palvor::test {

inline constexpr std::chrono::milliseconds kEventuallyLimit{20000};

template <class Pred>
bool Eventually(Pred p, std::chrono::milliseconds limit = kEventuallyLimit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (p()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return p();
}

}  // namespace palvor::test
