// What a test program knows of its own outcome, for the helpers that keep
// a failing test's folders: the failures reported so far. The tests' main
// (test_main.cpp) counts them; in a program without it (the soak, the
// fuzz replays) the count stays 0 and folders go as usual.
#pragma once

#include <atomic>

namespace test_outcome {

inline std::atomic<long>& failures() {
  static std::atomic<long> count{0};
  return count;
}

// Set by the tests' main: reports a set-up that could not be done (a
// temporary folder that could not be made) as a failure of the test.
using SetUpFailure = void (*)(const char* what);
inline std::atomic<SetUpFailure>& setUpFailure() {
  static std::atomic<SetUpFailure> hook{nullptr};
  return hook;
}
inline void setUpFailed(const char* what) {
  if (const SetUpFailure f = setUpFailure().load()) f(what);
}

}  // namespace test_outcome
