/*
 * Wraps GoogleTest's run-time registration and failure reporting. AddTest hands GoogleTest a
 * factory whose objects run a stored callable, and ReadCaseTable uses it to turn the outcome of
 * reading a table into a test of its own. Registration has to come before RUN_ALL_TESTS, so bodies
 * run later and must own, or outlive, whatever they use.
 */
#include "host_test.hpp"

#include <cctype>
#include <cstdio>
#include <memory>
#include <utility>

namespace kvtest {
namespace {

// Every registered test is one of these, running its body.
class BodyTest : public ::testing::Test {
 public:
  explicit BodyTest(std::shared_ptr<const std::function<void()>> body) : body_(std::move(body)) {}
  void TestBody() override { (*body_)(); }

 private:
  std::shared_ptr<const std::function<void()>> body_;
};

constexpr std::size_t kShownProblems = 8;

}  // namespace

void AddTest(const std::string& suite, const std::string& name, std::function<void()> body,
             const std::string& row, std::source_location where) {
  // The factory and each BodyTest it creates share one callable, so a repeated run builds a new
  // test object without copying the body. GoogleTest deletes the object.
  auto shared = std::make_shared<const std::function<void()>>(std::move(body));
  ::testing::RegisterTest(suite.c_str(), name.c_str(), nullptr, row.empty() ? nullptr : row.c_str(),
                          where.file_name(), static_cast<int>(where.line()),
                          [shared]() -> ::testing::Test* { return new BodyTest(shared); });
}

std::string TestName(const std::string& description) {
  std::string name;
  bool gap = false;
  for (const char ch : description) {
    // The cast matters: isalnum is undefined for a negative char other than EOF.
    if (std::isalnum(static_cast<unsigned char>(ch)) != 0) {
      // Written only once another letter or digit follows, so gaps at either end vanish: "(a, b)"
      // gives "a_b".
      if (gap && !name.empty()) name += '_';
      name += ch;
      gap = false;
    } else {
      gap = true;
    }
  }
  return name;
}

void ExpectNoProblems(const std::vector<std::string>& problems, std::source_location where) {
  const int line = static_cast<int>(where.line());
  for (std::size_t i = 0; i < problems.size() && i < kShownProblems; ++i) {
    ADD_FAILURE_AT(where.file_name(), line) << problems[i];
  }
  // With 11 problems, 8 are shown and this adds "3 more problems"; exactly 8 adds nothing.
  if (problems.size() > kShownProblems) {
    ADD_FAILURE_AT(where.file_name(), line)
        << (problems.size() - kShownProblems) << " more problems";
  }
}

std::string Hex(std::uint64_t v, int digits) {
  char buf[32];
  // `digits` is a minimum width: 0x1f80 with 8 gives "00001f80", and longer values are not cut.
  std::snprintf(buf, sizeof buf, "%0*llx", digits, static_cast<unsigned long long>(v));
  return buf;
}

std::vector<kestravol::testing::Case> ReadCaseTable(const char* path) {
  std::string error;
  std::vector<kestravol::testing::Case> cases =
      kestravol::testing::ReadCaseFile(path, error)
          .value_or(std::vector<kestravol::testing::Case>{});
  // Taken before the clear below, so the test reports what was read.
  const bool empty = cases.empty();
  const std::string where = path;
  AddTest("CaseTable", "Reads", [error, empty, where] {
    EXPECT_EQ(error, "") << where;
    EXPECT_FALSE(empty) << where << " holds no case";
  });
  if (!error.empty()) cases.clear();
  return cases;
}

void ReportFatal(const std::string& why) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  if (test != nullptr) {
    std::printf("[  FAILED  ] %s.%s (%s)\n", test->test_suite_name(), test->name(), why.c_str());
  } else {
    std::printf("[  FAILED  ] (%s)\n", why.c_str());
  }
  // Buffered text would be lost if the process ends without a normal exit.
  std::fflush(stdout);
}

}  // namespace kvtest
