// The reader's stores: values and keys kept in blocks while a file is read.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "input.hpp"
#include "values.hpp"

namespace {

// Keys of lengths that reach across several 64 MiB blocks, empty ones
// among them, and one a whole line long: each
// reads back whole and unchanged.
TEST(Keys, ReadBackAcrossBlocks) {
  kvtool::Keys keys;
  std::size_t total = 0;
  std::size_t n = 0;
  auto key = [](std::size_t i) {
    const std::size_t length = i % 7 == 0 ? 0 : (i * 7919) % 4000;
    return std::string(length, static_cast<char>('a' + i % 26)) + std::to_string(i);
  };
  auto expect = [&](std::size_t i) {
    return i == 3 ? std::string(kvtool::kMaxLineBytes, 'L') : i % 7 == 0 ? "" : key(i);
  };
  while (total < (std::size_t{150} << 20)) {
    const std::string k = expect(n++);
    keys.Add(k);
    total += k.size();
  }
  ASSERT_EQ(keys.Size(), n);
  EXPECT_EQ(keys.Bytes(), total);
  for (std::size_t i = 0; i < n; ++i) {
    ASSERT_EQ(keys.At(i), expect(i)) << "key " << i;
  }
}

TEST(Blocks, TakeKeepsTheOrderPastABlock) {
  kvtool::Blocks<double> blocks;
  const std::size_t n = (std::size_t{64} << 20) / sizeof(double) * 2 + 3;
  for (std::size_t i = 0; i < n; ++i) blocks.Add(static_cast<double>(i));
  EXPECT_EQ(blocks.At(n - 1), static_cast<double>(n - 1));
  const std::vector<double> v = blocks.Take();
  ASSERT_EQ(v.size(), n);
  for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(v[i], static_cast<double>(i));
  EXPECT_EQ(blocks.Size(), 0u);
}

}  // namespace
