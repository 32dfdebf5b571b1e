// What the Windows test hosts share: their tests, registered at run time (the
// case table and the DLL come from the command line), the reports of the
// problems a call showed, and the shared case table.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <source_location>
#include <string>
#include <vector>

#include "support/case_file.hpp"

namespace kvtest {

// Registers the test SUITE.NAME, whose body is `body`; `row` describes the
// row of a table the test is made from (shown by --gtest_list_tests). A host
// registers its tests from main once its tables are read and the DLL is
// loaded, and GoogleTest runs them in the order registered: a host's first
// tests see the DLL as the load left it, its last unloads it. (So the hosts
// are not run with --gtest_shuffle.)
void AddTest(const std::string& suite, const std::string& name, std::function<void()> body,
             const std::string& row = "",
             std::source_location where = std::source_location::current());

// A row's description as a test name: every run of characters other than
// letters and digits becomes one '_' ("x87 24-bit, nearest" gives
// "x87_24_bit_nearest").
std::string TestName(const std::string& description);

// One failure for each of the first few problems, then one that counts the
// rest; none when there is no problem.
void ExpectNoProblems(const std::vector<std::string>& problems,
                      std::source_location where = std::source_location::current());

std::string Hex(std::uint64_t v, int digits = 16);

// The cases of the table at `path`. Registers the test CaseTable.Reads,
// which fails when the table cannot be read or holds no case; then none is
// returned.
std::vector<kestravol::testing::Case> ReadCaseTable(const char* path);

// Prints what ended the run inside the current test (a fault the process
// cannot go on from), as a failure of that test.
void ReportFatal(const std::string& why);

}  // namespace kvtest
