// GoogleTest fixture that builds a lab for each test and removes it afterwards
// (also when the test fails or throws). Without root or namespaces the test is
// skipped, except under CI (CI=true), where a wire test that cannot run fails.
//
// Derive and override lab_boards() for more boards; lab() is the running lab.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "tools/lab/lab.h"

namespace palvor::lab {

inline bool running_under_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

// Skips the current test when no lab can be built (fails it under CI). Use in a
// test body or SetUp(): on either outcome it returns from that function.
#define PALVOR_REQUIRE_LAB()                                                   \
  do {                                                                         \
    std::string palvor_lab_why_;                                               \
    if (!::palvor::lab::Lab::available(&palvor_lab_why_)) {                    \
      if (::palvor::lab::running_under_ci()) {                                 \
        FAIL() << "wire test cannot run under CI: " << palvor_lab_why_;        \
      } else {                                                                 \
        GTEST_SKIP() << "no lab: " << palvor_lab_why_;                         \
      }                                                                        \
    }                                                                          \
  } while (0)

class LabTest : public ::testing::Test {
protected:
  virtual int lab_boards() const { return 1; }

  void SetUp() override {
    PALVOR_REQUIRE_LAB();
    lab_ = std::make_unique<Lab>(lab_boards());
  }
  void TearDown() override { lab_.reset(); }

  Lab& lab() { return *lab_; }

  std::unique_ptr<Lab> lab_;
};

}  // namespace palvor::lab
