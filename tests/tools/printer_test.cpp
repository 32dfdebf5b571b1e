// The tool's number printer against std::to_chars: the same text for every
// kind of value (zeros, subnormals, the ends of the range, integers where
// fixed and scientific forms meet, powers of ten, random bits), so that the
// faster path changes no output; and the widths the table measures without
// writing the text.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "numbers.hpp"

namespace {

std::string Printed(double v) {
  char buf[kvtool::kNumberChars];
  return std::string(buf, kvtool::WriteNumber(buf, v));
}

std::string Standard(double v) {
  char buf[kvtool::kNumberChars];
  return std::string(buf, kvtool::WriteNumberStandard(buf, v));
}

// The same text, and the widths NumberWidths finds without writing it.
void ExpectSame(double v) {
  const std::string text = Printed(v);
  ASSERT_EQ(text, Standard(v)) << "bits " << std::hex << std::bit_cast<std::uint64_t>(v);
  const std::size_t split = std::min(text.find_first_of(".e"), text.size());
  std::size_t head = 0, tail = 0;
  kvtool::NumberWidths(v, head, tail);
  ASSERT_EQ(head, split) << text;
  ASSERT_EQ(tail, text.size() - split) << text;
}

TEST(Printer, SpecialValues) {
  using limits = std::numeric_limits<double>;
  std::vector<double> values = {0.0,
                                -0.0,
                                limits::min(),
                                limits::denorm_min(),
                                -limits::denorm_min(),
                                limits::max(),
                                -limits::max(),
                                limits::epsilon(),
                                std::nextafter(limits::min(), 0.0),
                                0.1,
                                0.2,
                                1.0 / 3,
                                123456789012345680000.0,
                                1e21,
                                1e22,
                                1e23,
                                9007199254740992.0,
                                9007199254740993.0,
                                4.35,
                                0.001,
                                0.0001,
                                1e-5,
                                5e-324,
                                2.2250738585072014e-308,
                                1.7976931348623157e308};
  for (int e = -330; e <= 310; ++e) {
    const double p = std::pow(10.0, e);
    values.insert(values.end(), {p, -p, std::nextafter(p, 0.0), std::nextafter(p, INFINITY),
                                 1.5 * p, 123.456 * p});
  }
  for (int b = -1074; b <= 1023; ++b) values.push_back(std::ldexp(1.0, b));
  for (std::int64_t i = 0; i < 2000; ++i) {
    values.push_back(static_cast<double>(i));
    values.push_back(static_cast<double>(i) * 1e15);
    values.push_back(static_cast<double>(i) / 1000);
  }
  for (const double v : values) ExpectSame(v);
  for (const double v : {NAN, -NAN, INFINITY, -INFINITY}) ExpectSame(v);
  EXPECT_EQ(Printed(NAN), "nan");
  EXPECT_EQ(Printed(-NAN), "nan");
  EXPECT_EQ(Printed(INFINITY), "inf");
  EXPECT_EQ(Printed(-INFINITY), "-inf");
}

TEST(Printer, RandomBits) {
  std::mt19937_64 random(20);
  for (int i = 0; i < 300'000; ++i) {
    const double v = std::bit_cast<double>(random());
    if (std::isfinite(v)) ExpectSame(v);
  }
}

TEST(Printer, RandomValuesOfEveryScale) {
  std::mt19937_64 random(21);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_int_distribution<int> scale(-30, 30);
  std::uniform_int_distribution<int> digits(1, 17);
  for (int i = 0; i < 150'000; ++i) {
    // Decimals of a few digits, as data files hold them.
    const double v =
        std::round(unit(random) * std::pow(10.0, digits(random))) * std::pow(10.0, scale(random));
    ExpectSame(v);
    ExpectSame(-v);
  }
}

}  // namespace
