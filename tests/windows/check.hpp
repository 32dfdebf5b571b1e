// A small check framework: named tests made of checks. A test fails when any
// of its checks fails; the first few failed checks of each test are printed.
// The run ends with the line "N passed, M failed" (counting tests).
#pragma once

#include <cstdio>
#include <string>

namespace kvtest {

class Checks {
 public:
  // Runs `body` as the test `name`; body receives this object.
  template <typename Body>
  void Test(const std::string& name, Body&& body) {
    current_ = name;
    failures_in_test_ = 0;
    body();
    if (failures_in_test_ == 0) {
      ++passed_;
    } else {
      ++failed_;
      std::printf("FAILED %s (%d failed checks)\n", name.c_str(), failures_in_test_);
    }
    std::fflush(stdout);
  }

  // One check of the current test; `what` says what was expected.
  bool Expect(bool ok, const std::string& what) {
    if (ok) return true;
    if (failures_in_test_ < kShownPerTest) {
      std::printf("  %s: %s\n", current_.c_str(), what.c_str());
    }
    ++failures_in_test_;
    return false;
  }

  // Ends the run inside the current test, which has crashed.
  void Abort(const std::string& why) {
    std::printf("FAILED %s (%s)\n", current_.c_str(), why.c_str());
    std::printf("%d passed, %d failed\n", passed_, failed_ + 1);
    std::fflush(stdout);
  }

  int Finish() const {
    std::printf("%d passed, %d failed\n", passed_, failed_);
    std::fflush(stdout);
    return failed_ == 0 ? 0 : 1;
  }

 private:
  static constexpr int kShownPerTest = 8;
  std::string current_;
  int failures_in_test_ = 0;
  int passed_ = 0;
  int failed_ = 0;
};

}  // namespace kvtest
