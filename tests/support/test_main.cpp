// The main of every GoogleTest program here. It counts failures for the
// helpers that keep a failing test's folders, and tells ctest which runs
// skipped on purpose: every test of the run skipped with no failure
// prints kSkippedOnPurpose. ctest also takes GoogleTest's own skip lines
// for a skip, so a test whose suite's set-up failed is made to fail.
#include <gtest/gtest.h>

#include <cstdio>

#include "support/test_outcome.h"

namespace {

constexpr const char* kSkippedOnPurpose = "TESTS-SKIPPED-ON-PURPOSE";

class FailureCount : public ::testing::EmptyTestEventListener {
  void OnTestPartResult(const ::testing::TestPartResult& r) override {
    if (r.failed()) ++test_outcome::failures();
  }
  // GoogleTest skips the tests of a suite whose SetUpTestSuite failed; each
  // of them fails instead, so that it never counts as skipped.
  void OnTestStart(const ::testing::TestInfo&) override {
    const ::testing::TestSuite* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
    if (suite && suite->ad_hoc_test_result().Failed())
      ADD_FAILURE() << "not run: the set-up of its suite failed (above)";
  }
};

void setUpFailure(const char* what) { ADD_FAILURE() << "test set-up: " << what; }

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
  unit.listeners().Append(new FailureCount);
  test_outcome::setUpFailure() = setUpFailure;
  const int status = RUN_ALL_TESTS();
  if (status == 0 && unit.test_to_run_count() > 0 && unit.skipped_test_count() == unit.test_to_run_count())
    std::printf("%s\n", kSkippedOnPurpose);
  return status;
}
