// The two providers of the extended format against each other, operation by
// operation: the x87 unit (X87Ext) and the integer arithmetic (SoftExt) must
// give the same 80 bits for every result, the same binary64 bits for every
// rounding and the same outcome for every comparison. Operands are
// constructed where the rules show (ties at both roundings, the subnormal
// boundaries of both formats, overflow, every pairing of NaNs, signed zeros)
// and drawn at random besides. KESTRAVOL_PROVIDER_SEED=S repeats a run,
// KESTRAVOL_PROVIDER_SCALE=N draws N times as many random operands.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "common/soft_extended.hpp"
#include "common/x87_extended.hpp"

namespace kestravol {
namespace {

struct Raw {
  std::uint16_t se;
  std::uint64_t sig;
};

X87Ext Hard(Raw r) {
  return X87Ext::FromBits({r.se, r.sig});
}
SoftExt Soft(Raw r) {
  return SoftExt::FromBits({r.se, r.sig});
}
Raw RawOf(X87Ext x) {
  const auto b = x.ToBits();
  return {b.sign_exponent, b.significand};
}
Raw RawOf(SoftExt x) {
  const auto b = x.ToBits();
  return {b.sign_exponent, b.significand};
}

std::string Show(Raw r) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04x:%016llx", static_cast<unsigned>(r.se),
                static_cast<unsigned long long>(r.sig));
  return buf;
}

// The x87 operations out of line, so that none is folded at compile time by
// the compiler's own arithmetic.
[[gnu::noinline]] X87Ext HardAdd(X87Ext a, X87Ext b) {
  return a + b;
}
[[gnu::noinline]] X87Ext HardSub(X87Ext a, X87Ext b) {
  return a - b;
}
[[gnu::noinline]] X87Ext HardMul(X87Ext a, X87Ext b) {
  return a * b;
}
[[gnu::noinline]] X87Ext HardDiv(X87Ext a, X87Ext b) {
  return a / b;
}
[[gnu::noinline]] X87Ext HardSqrt(X87Ext a) {
  return Sqrt(a);
}
[[gnu::noinline]] X87Ext HardAbs(X87Ext a) {
  return Abs(a);
}
[[gnu::noinline]] double HardR(X87Ext a) {
  return a.R();
}
[[gnu::noinline]] X87Ext HardFromDouble(double v) {
  return X87Ext(v);
}
[[gnu::noinline]] unsigned HardCompare(X87Ext a, X87Ext b) {
  return (a < b ? 1u : 0u) | (a <= b ? 2u : 0u) | (a > b ? 4u : 0u) | (a >= b ? 8u : 0u) |
         (a == b ? 16u : 0u);
}
[[gnu::noinline]] unsigned HardCompare64(double a, double b) {
  return (X87Ext::Less(a, b) ? 1u : 0u) | (X87Ext::Greater(a, b) ? 2u : 0u) |
         (X87Ext::GreaterEqual(a, b) ? 4u : 0u) | (X87Ext::Equal(a, b) ? 8u : 0u) |
         (X87Ext::Unordered(a, b) ? 16u : 0u);
}

unsigned SoftCompare(SoftExt a, SoftExt b) {
  return (a < b ? 1u : 0u) | (a <= b ? 2u : 0u) | (a > b ? 4u : 0u) | (a >= b ? 8u : 0u) |
         (a == b ? 16u : 0u);
}
unsigned SoftCompare64(double a, double b) {
  return (SoftExt::Less(a, b) ? 1u : 0u) | (SoftExt::Greater(a, b) ? 2u : 0u) |
         (SoftExt::GreaterEqual(a, b) ? 4u : 0u) | (SoftExt::Equal(a, b) ? 8u : 0u) |
         (SoftExt::Unordered(a, b) ? 16u : 0u);
}

// Counts the operations compared and reports the first differences.
class Tally {
 public:
  void Same(bool same, const std::string& what) {
    ++compared_;
    if (same) return;
    ++differences_;
    if (differences_ <= 20) ADD_FAILURE() << what;
  }
  void Ext(const char* op, Raw a, Raw b, Raw hard, Raw soft) {
    Same(hard.se == soft.se && hard.sig == soft.sig, std::string(op) + " " + Show(a) + " " +
                                                         Show(b) + ": x87 " + Show(hard) +
                                                         ", software " + Show(soft));
  }
  void Double(const char* op, Raw a, double hard, double soft) {
    char buf[80];
    std::snprintf(buf, sizeof buf, ": x87 %016llx, software %016llx",
                  static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(hard)),
                  static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(soft)));
    Same(std::bit_cast<std::uint64_t>(hard) == std::bit_cast<std::uint64_t>(soft),
         std::string(op) + " " + Show(a) + buf);
  }
  std::uint64_t compared() const { return compared_; }
  std::uint64_t differences() const { return differences_; }

 private:
  std::uint64_t compared_ = 0;
  std::uint64_t differences_ = 0;
};

// Every operation of one operand, then of the pair, and the roundings of
// each result to binary64.
void CompareUnary(Tally& t, Raw a) {
  const X87Ext ha = Hard(a);
  const SoftExt sa = Soft(a);
  t.Ext("sqrt", a, a, RawOf(HardSqrt(ha)), RawOf(Sqrt(sa)));
  t.Ext("abs", a, a, RawOf(HardAbs(ha)), RawOf(Abs(sa)));
  t.Double("R", a, HardR(ha), sa.R());
}

void ComparePair(Tally& t, Raw a, Raw b) {
  const X87Ext ha = Hard(a), hb = Hard(b);
  const SoftExt sa = Soft(a), sb = Soft(b);
  struct Op {
    const char* name;
    X87Ext hard;
    SoftExt soft;
  };
  const Op ops[] = {{"add", HardAdd(ha, hb), sa + sb},
                    {"sub", HardSub(ha, hb), sa - sb},
                    {"mul", HardMul(ha, hb), sa * sb},
                    {"div", HardDiv(ha, hb), sa / sb}};
  for (const Op& op : ops) {
    const Raw hard = RawOf(op.hard), soft = RawOf(op.soft);
    t.Ext(op.name, a, b, hard, soft);
    t.Double((std::string("R of ") + op.name).c_str(), hard, HardR(op.hard), op.soft.R());
  }
  const unsigned hc = HardCompare(ha, hb), sc = SoftCompare(sa, sb);
  t.Same(hc == sc, "compare " + Show(a) + " " + Show(b) + ": x87 " + std::to_string(hc) +
                       ", software " + std::to_string(sc));
}

// ---------------------------------------------------------------------------
// Operands.

constexpr std::uint64_t kInt = std::uint64_t{1} << 63;
constexpr std::uint64_t kQuiet = std::uint64_t{1} << 62;
constexpr std::uint16_t kBias = 16383;

Raw Make(bool neg, std::uint16_t exp, std::uint64_t sig) {
  return {static_cast<std::uint16_t>((neg ? 0x8000u : 0u) | exp), sig};
}

// The values where the rules show, each with both signs.
std::vector<Raw> ConstructedValues() {
  std::vector<Raw> v;
  const std::uint64_t tails[] = {0, 1, 0x3FF, 0x400, 0x401, 0x7FF, 0x800, 0xC00};
  auto both = [&v](std::uint16_t exp, std::uint64_t sig) {
    v.push_back(Make(false, exp, sig));
    v.push_back(Make(true, exp, sig));
  };
  // Zeros, the extended subnormals at both ends and the smallest normals.
  both(0, 0);
  both(0, 1);
  both(0, 2);
  both(0, 3);
  both(0, kInt - 1);
  both(0, kInt >> 1);
  both(1, kInt);
  both(1, kInt | 1);
  both(1, ~std::uint64_t{0});
  both(2, kInt);
  // The largest finite values and infinity.
  both(0x7FFE, ~std::uint64_t{0});
  both(0x7FFE, kInt);
  both(0x7FFD, ~std::uint64_t{0});
  both(0x7FFF, kInt);
  // NaNs: quiet and signalling, small and large payloads, the default NaN.
  for (std::uint64_t sig : {kInt | kQuiet, kInt | kQuiet | 1, kInt | kQuiet | 0x800,
                            ~std::uint64_t{0}, kInt | 1, kInt | 0x800, kInt | (kQuiet - 1)}) {
    both(0x7FFF, sig);
  }
  // Ones, threes and small integers, whose sums and differences give exact
  // zeros and ties.
  for (std::uint64_t sig : {kInt, kInt | (kInt >> 1), kInt | 1, ~std::uint64_t{0}}) {
    both(kBias, sig);
    both(kBias + 1, sig);
    both(kBias - 64, sig);
    both(kBias - 65, sig);
    both(kBias + 64, sig);
  }
  // Around binary64's range: its subnormal boundaries, the half of its
  // smallest subnormal, its largest value and the halfway point above it,
  // each with tails that make R() round down, to a tie or up.
  for (int e : {-1022, -1023, -1030, -1074, -1075, -1076, 1023, 1024, 1, 0}) {
    const auto exp = static_cast<std::uint16_t>(kBias + e);
    for (std::uint64_t tail : tails) {
      both(exp, kInt | tail);
      both(exp, kInt | (std::uint64_t{1} << 11) | tail);
      both(exp, ~std::uint64_t{0x7FF} | tail);
    }
  }
  // Ties at the binary64 subnormal positions: a half unit in the last place
  // of the subnormal results, for odd and even neighbours.
  for (int shift = 12; shift <= 63; shift += 7) {
    const std::uint64_t half = std::uint64_t{1} << (shift - 1);
    for (std::uint64_t body : {kInt, kInt | (std::uint64_t{1} << shift)}) {
      both(static_cast<std::uint16_t>(kBias - 1011 - shift), body | half);
      both(static_cast<std::uint16_t>(kBias - 1011 - shift), body | (half - 1));
      both(static_cast<std::uint16_t>(kBias - 1011 - shift), body | (half + 1));
    }
  }
  return v;
}

// Pairs whose exact results are halfway cases of the 64-bit rounding: a sum
// whose smaller operand is half of the larger one's unit in the last place,
// and products whose low 64 bits are exactly 2^63.
std::vector<std::pair<Raw, Raw>> TiePairs(std::mt19937_64& rng) {
  std::vector<std::pair<Raw, Raw>> pairs;
  for (int i = 0; i < 2000; ++i) {
    const auto exp = static_cast<std::uint16_t>(kBias - 200 + rng() % 400);
    const std::uint64_t sig = kInt | rng();
    const bool neg = (rng() & 1) != 0;
    const Raw a = Make(neg, exp, sig);
    for (int k : {64, 65, 63, 66}) {
      const std::uint64_t low = rng() % 3;  // exactly half, or just around it
      const std::uint64_t bsig = low == 0 ? kInt : low == 1 ? kInt | 1 : ~std::uint64_t{0};
      pairs.push_back({a, Make((rng() & 1) != 0, static_cast<std::uint16_t>(exp - k), bsig)});
    }
    // (2^63 + 2^i)(2^63 + 2^j) with i + j = 63 has the low half 2^63.
    const int j = static_cast<int>(rng() % 62) + 1;
    const std::uint64_t x = kInt | (std::uint64_t{1} << (63 - j)),
                        y = kInt | (std::uint64_t{1} << j);
    pairs.push_back({Make(neg, exp, x), Make(!neg, static_cast<std::uint16_t>(kBias), y)});
    // Products and quotients near the extended subnormal boundary and near
    // overflow.
    const auto low_exp = static_cast<std::uint16_t>(1 + rng() % 80);
    const auto scale = static_cast<std::uint16_t>(kBias - 70 + rng() % 80);
    pairs.push_back({Make(neg, low_exp, kInt | rng()), Make(false, scale, kInt | rng())});
    pairs.push_back({Make(neg, low_exp, kInt | rng()),
                     Make(false, static_cast<std::uint16_t>(2 * kBias - scale), kInt | rng())});
    const auto high_exp = static_cast<std::uint16_t>(0x7FFE - rng() % 80);
    pairs.push_back({Make(neg, high_exp, kInt | rng()), Make(false, scale, kInt | rng())});
    // Sums of subnormals and values at the boundary.
    const auto near_exp = static_cast<std::uint16_t>(rng() % 3);
    pairs.push_back({Make(neg, 0, rng() >> 1),
                     Make((rng() & 1) != 0, near_exp, near_exp == 0 ? rng() >> 1 : kInt | rng())});
  }
  return pairs;
}

// A random canonical value: mostly normal, with every other kind mixed in,
// and exponents that favour the interesting ranges.
Raw RandomValue(std::mt19937_64& rng) {
  const bool neg = (rng() & 1) != 0;
  const unsigned kind = rng() % 16;
  const std::uint64_t bits = rng();
  switch (kind) {
    case 0:
      return Make(neg, 0, 0);
    case 1:
      return Make(neg, 0, bits >> (1 + rng() % 63));  // subnormal
    case 2:
      return Make(neg, 0x7FFF, kInt);
    case 3:
      return Make(neg, 0x7FFF, kInt | bits | (rng() % 2 != 0 ? kQuiet : 0));  // NaN
    case 4:
      return Make(neg, static_cast<std::uint16_t>(1 + rng() % 100), kInt | bits);
    case 5:
      return Make(neg, static_cast<std::uint16_t>(0x7FFE - rng() % 100), kInt | bits);
    case 6:  // around binary64's subnormal range
      return Make(neg, static_cast<std::uint16_t>(kBias - 1000 - rng() % 90), kInt | bits);
    case 7:  // around binary64's overflow
      return Make(neg, static_cast<std::uint16_t>(kBias + 1020 + rng() % 6), kInt | bits);
    case 8:  // few significant bits: exact sums, products and ties
      return Make(neg, static_cast<std::uint16_t>(kBias - 70 + rng() % 140),
                  kInt | (bits & (~std::uint64_t{0} << (rng() % 64))));
    case 9:
      return Make(neg, static_cast<std::uint16_t>(1 + rng() % 0x7FFE), kInt | bits);
    default:
      return Make(neg, static_cast<std::uint16_t>(kBias - 64 + rng() % 128), kInt | bits);
  }
}

// A binary64 bit pattern of any kind.
double RandomDouble(std::mt19937_64& rng) {
  std::uint64_t bits = rng();
  switch (rng() % 8) {
    case 0:  // subnormal or zero
      bits &= 0x800FFFFFFFFFFFFFu >> (rng() % 52);
      bits |= rng() % 2 != 0 ? 0x8000000000000000u : 0;
      break;
    case 1:  // NaN (quiet or signalling) or infinity
      bits |= 0x7FF0000000000000u;
      if (rng() % 4 == 0) bits &= 0xFFF0000000000000u;
      break;
    case 2:  // few significant bits
      bits &= ~std::uint64_t{0} << (rng() % 53);
      break;
    default:
      break;
  }
  return std::bit_cast<double>(bits);
}

std::uint64_t Seed() {
  if (const char* s = std::getenv("KESTRAVOL_PROVIDER_SEED")) return std::strtoull(s, nullptr, 0);
  return std::random_device{}();
}

int Scale() {
  if (const char* s = std::getenv("KESTRAVOL_PROVIDER_SCALE")) return std::atoi(s);
  return 1;
}

class Providers : public ::testing::Test {
 protected:
  // Every random test draws from this generator, seeded once per test.
  std::uint64_t seed_ = Seed();
  std::mt19937_64 rng_{seed_};

  void SetUp() override {
    // The x87 unit at 64-bit precision, rounding to nearest, exceptions
    // masked: the state the library's guard sets.
    const std::uint16_t cw = 0x037F;
    __asm__ volatile("fldcw %0" : : "m"(cw));
  }
  void TearDown() override {
    std::printf("%llu operations compared, %llu different\n",
                static_cast<unsigned long long>(tally_.compared()),
                static_cast<unsigned long long>(tally_.differences()));
    RecordProperty("operations", std::to_string(tally_.compared()));
  }
  Tally tally_;
};

TEST_F(Providers, ConstructedOperandsEveryPair) {
  const std::vector<Raw> values = ConstructedValues();
  for (Raw a : values) {
    CompareUnary(tally_, a);
    for (Raw b : values) ComparePair(tally_, a, b);
  }
}

TEST_F(Providers, TiesAndBoundaries) {
  SCOPED_TRACE("KESTRAVOL_PROVIDER_SEED=" + std::to_string(seed_));
  for (int round = 0; round < Scale(); ++round) {
    for (const auto& [a, b] : TiePairs(rng_)) {
      ComparePair(tally_, a, b);
      ComparePair(tally_, b, a);
    }
  }
}

TEST_F(Providers, RandomOperands) {
  SCOPED_TRACE("KESTRAVOL_PROVIDER_SEED=" + std::to_string(seed_));
  for (long i = 0; i < 100000L * Scale(); ++i) {
    const Raw a = RandomValue(rng_), b = RandomValue(rng_);
    CompareUnary(tally_, a);
    ComparePair(tally_, a, b);
  }
}

// Conversions from binary64 (signalling NaNs quieted), from 32-bit and 64-bit
// integers, and the comparisons of binary64 values.
TEST_F(Providers, ConversionsAndBinary64Comparisons) {
  SCOPED_TRACE("KESTRAVOL_PROVIDER_SEED=" + std::to_string(seed_));
  std::vector<double> doubles;
  for (std::uint64_t bits :
       {0x0ull, 0x8000000000000000ull, 0x1ull, 0x800FFFFFFFFFFFFFull, 0x0010000000000000ull,
        0x7FEFFFFFFFFFFFFFull, 0x7FF0000000000000ull, 0xFFF0000000000000ull, 0x7FF0000000000001ull,
        0xFFF4000000000001ull, 0x7FF8000000000000ull, 0xFFF8000000000000ull, 0x7FFFFFFFFFFFFFFFull,
        0x3FF0000000000000ull}) {
    doubles.push_back(std::bit_cast<double>(bits));
  }
  for (int i = 0; i < 20000 * Scale(); ++i) doubles.push_back(RandomDouble(rng_));
  for (std::size_t i = 0; i < doubles.size(); ++i) {
    const double v = doubles[i];
    const Raw hard = RawOf(HardFromDouble(v)), soft = RawOf(SoftExt(v));
    tally_.Ext("from binary64", Raw{0, std::bit_cast<std::uint64_t>(v)}, Raw{0, 0}, hard, soft);
    tally_.Double("R of binary64", hard, HardR(X87Ext(v)), SoftExt(v).R());
    for (double w : {doubles[(i * 7 + 3) % doubles.size()], doubles[i % 14], -v}) {
      const unsigned hc = HardCompare64(v, w), sc = SoftCompare64(v, w);
      tally_.Same(hc == sc, "binary64 compare " + std::to_string(std::bit_cast<std::uint64_t>(v)) +
                                " " + std::to_string(std::bit_cast<std::uint64_t>(w)));
    }
  }
  std::vector<std::int64_t> ints = {0,         1,
                                    -1,        INT32_MAX,
                                    INT32_MIN, INT64_MAX,
                                    INT64_MIN, INT64_MIN + 1,
                                    1LL << 53, (1LL << 53) + 1};
  for (int i = 0; i < 20000 * Scale(); ++i) {
    ints.push_back(static_cast<std::int64_t>(rng_() >> (rng_() % 64)) * (rng_() % 2 != 0 ? -1 : 1));
  }
  for (std::int64_t n : ints) {
    const Raw none{0, 0};
    tally_.Ext("from int64", Raw{0, static_cast<std::uint64_t>(n)}, none, RawOf(X87Ext(n)),
               RawOf(SoftExt(n)));
    const auto n32 = static_cast<std::int32_t>(n);
    tally_.Ext("from int32", Raw{0, static_cast<std::uint64_t>(n32)}, none, RawOf(X87Ext(n32)),
               RawOf(SoftExt(n32)));
  }
}

}  // namespace
}  // namespace kestravol
