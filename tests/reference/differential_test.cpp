// The library's exported functions against the reference model, on the same
// call sequences: every value the getters return must have the model's bits.
//
// A fixed seed runs by default. A larger run is started by hand:
//   KESTRAVOL_DIFF_CASES=200000 [KESTRAVOL_DIFF_SEED=n] kestravol_differential_tests
// (without a seed one is drawn and printed). More cases than the default, or
// KESTRAVOL_DIFF_LONG=1, also allow long series in the iterated smoothing
// mode; fewer cases make a quick run for slow builds such as memory checkers.
#include <gtest/gtest.h>
#include <kestravol.h>

#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "model.hpp"
#include "support/case_file.hpp"

namespace kestravol::reference {
namespace {

using Values = std::vector<double>;

constexpr std::uint64_t kDefaultSeed = 0x6b65737472610001;
constexpr std::uint64_t kDefaultCases = 3000;
constexpr int kMismatchesShown = 8;

const double kInf = std::numeric_limits<double>::infinity();
const double kMax = std::numeric_limits<double>::max();
const double kMinNormal = std::numeric_limits<double>::min();
const double kMinSub = std::numeric_limits<double>::denorm_min();
constexpr std::int32_t kIntMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kIntMax = std::numeric_limits<std::int32_t>::max();

std::uint64_t Bits(double x) {
  return std::bit_cast<std::uint64_t>(x);
}
double FromBits(std::uint64_t b) {
  return std::bit_cast<double>(b);
}

std::string Hex(double x) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%016" PRIx64, Bits(x));
  return buf;
}

std::uint64_t EnvNumber(const char* name, std::uint64_t fallback, bool* given = nullptr) {
  const char* text = std::getenv(name);
  if (given != nullptr) *given = text != nullptr && *text != '\0';
  if (text == nullptr || *text == '\0') return fallback;
  return std::strtoull(text, nullptr, 0);
}

// One ArrSmtNorm call.
struct CallArgs {
  double tol = 1e-3;
  std::int32_t count = 0;
  bool null_values = false;
  Values values;
  std::int32_t smooth_mode = -1, mean_mode = 0;
  const double* data() const { return null_values ? nullptr : values.data(); }
};

// The call as a line of the case table, so that a mismatch can be replayed.
std::string TableLine(const CallArgs& c) {
  std::string line = "call " + Hex(c.tol) + " " + std::to_string(c.count) + " " +
                     std::to_string(c.smooth_mode) + " " + std::to_string(c.mean_mode);
  if (!c.null_values) {
    for (double v : c.values) line.append(" ").append(Hex(v));
  }
  return line;
}

// Random calls of every kind.
class CallMaker {
 public:
  // kShort: 1 to 40 values, the iterated mode 1 to 5: many cheap calls, for
  // roundings that show only once in thousands of results. kMixed: 1 to
  // 3000 values, the iterated mode up to 100. kWide: up to 3000 in every mode.
  enum class Profile { kShort, kMixed, kWide };

  CallMaker(std::uint64_t seed, Profile profile) : rng_(seed), profile_(profile) {}

  CallArgs Next() {
    CallArgs c;
    c.smooth_mode = SmoothMode();
    c.mean_mode = MeanMode();
    c.tol = Tolerance();
    const double kind = Unit();
    if (kind < 0.12) {
      Refuse(c);
      return c;
    }
    if (kind < 0.13) {
      // No storage for this many values: the library must stop before it
      // reads any, so one readable value is enough.
      const std::int32_t counts[] = {std::int32_t{1} << 29, (std::int32_t{1} << 29) + 1, kIntMax};
      c.count = counts[Int(0, 2)];
      c.values = {1.0};
      return c;
    }
    c.values = Series(Length(c.smooth_mode));
    if (c.smooth_mode == 1 && HasNonFinite(c.values)) {
      // A non-finite change runs all 10001 passes: keep those series short
      // (and leave them to the other profiles when calls must be cheap).
      const std::size_t limit = profile_ == Profile::kWide    ? 64
                                : profile_ == Profile::kMixed ? 6
                                                              : 2;
      c.values.resize(std::min(c.values.size(), limit));
    }
    c.count = static_cast<std::int32_t>(c.values.size());
    return c;
  }

 private:
  double Unit() { return static_cast<double>(rng_() >> 11) * 0x1p-53; }
  double Uniform(double a, double b) { return a + (b - a) * Unit(); }
  int Int(int lo, int hi) {
    return lo + static_cast<int>(rng_() % static_cast<std::uint64_t>(hi - lo + 1));
  }
  bool Chance(double p) { return Unit() < p; }
  double Sign() { return Chance(0.5) ? 1.0 : -1.0; }
  double LogUniform(double lo_exp, double hi_exp) {
    return std::pow(10.0, Uniform(lo_exp, hi_exp));
  }

  std::int32_t SmoothMode() {
    if (Chance(0.1)) {
      const std::int32_t odd[] = {-7, -2, 3, 9, kIntMin, kIntMax};
      return odd[Int(0, 5)];
    }
    return Int(-1, 2);
  }
  std::int32_t MeanMode() {
    if (Chance(0.1)) {
      const std::int32_t odd[] = {-3, -1, 3, 100, kIntMin, kIntMax};
      return odd[Int(0, 5)];
    }
    return Int(0, 2);
  }
  double Tolerance() {
    switch (Int(0, 15)) {
      case 0:
        return kMinSub;
      case 1:
        return FromBits(1 + (rng_() & 0x000FFFFFFFFFFFFF));  // a subnormal
      case 2:
        return 1e-300;
      case 3:
        return 1e-12;
      case 4:
        return 1e-6;
      case 5:
        return 0.5;
      case 6:
        return 1.0;
      case 7:
        return 1e50;
      case 8:
        return 1e90;
      case 9:
        return std::nextafter(1e90, 0.0);
      case 10:
        return 1e300;
      case 11:
        return kInf;
      case 12:
        return LogUniform(-320, 308);
      default:
        return 1e-3;
    }
  }

  void Refuse(CallArgs& c) {
    c.values = Series(static_cast<std::size_t>(Int(1, 8)));
    c.count = static_cast<std::int32_t>(c.values.size());
    switch (Int(0, 5)) {
      case 0: {
        const double tols[] = {0.0, -0.0, -1.0, -kInf, -kMinSub, -1e300};
        c.tol = tols[Int(0, 5)];
        break;
      }
      case 1:
        c.tol = NaN();
        break;
      case 2: {
        const std::int32_t counts[] = {0, -1, -5, kIntMin};
        c.count = counts[Int(0, 3)];
        break;
      }
      case 3:
        // Refused even where the count alone would exhaust storage.
        c.null_values = true;
        if (Chance(0.3)) c.count = Chance(0.5) ? kIntMax : std::int32_t{1} << 29;
        break;
      case 4:
        c.null_values = true;
        c.tol = 0.0;
        break;
      default:
        c.count = 0;
        c.null_values = true;
        break;
    }
  }

  // Lengths from 1 to 3000. The iterated mode often runs all 10001 passes,
  // and the model takes about a quarter of a microsecond per value and pass:
  // but for the wide profile its series stay short.
  std::size_t Length(std::int32_t smooth_mode) {
    const double r = Unit();
    if (profile_ == Profile::kShort) {
      return static_cast<std::size_t>(smooth_mode == 1 ? Int(1, 5) : Int(1, 40));
    }
    if (smooth_mode == 1 && profile_ == Profile::kMixed) {
      if (r < 0.5) return static_cast<std::size_t>(Int(1, 6));
      if (r < 0.95) return static_cast<std::size_t>(Int(7, 32));
      return static_cast<std::size_t>(Int(33, 100));
    }
    if (r < 0.35) return static_cast<std::size_t>(Int(1, 6));
    if (r < 0.75) return static_cast<std::size_t>(Int(7, 64));
    if (r < 0.95) return static_cast<std::size_t>(Int(65, 500));
    return static_cast<std::size_t>(Int(501, 3000));
  }

  // A quiet NaN, either sign; payloads from a small pool, so that equal
  // significands meet often.
  double NaN() {
    const std::uint64_t payloads[] = {
        0, 1, 0x123, 0x456, 0x7FFFFFFFFFFFF, rng_() & 0x7FFFFFFFFFFFF};
    const std::uint64_t sign = Chance(0.5) ? 0x8000000000000000 : 0;
    return FromBits(sign | 0x7FF8000000000000 | payloads[Int(0, 5)]);
  }

  double Special() {
    switch (Int(0, 13)) {
      case 0:
        return 0.0;
      case 1:
        return -0.0;
      case 2:
        return Sign() * kMinSub;
      case 3:
        return Sign() * FromBits(rng_() & 0x000FFFFFFFFFFFFF);
      case 4:
        return Sign() * kMinNormal;
      case 5:
        return Sign() * 1e90;
      case 6:
        return Sign() * std::nextafter(1e90, kInf);
      case 7:
        return Sign() * 3e300;
      case 8:
        return Sign() * kMax;
      case 9:
        return Sign() * kInf;
      case 10:
      case 11:
        return NaN();
      default:
        return Sign() * Uniform(0.0, 1000.0);
    }
  }

  double FamilyValue(int family, std::size_t i, const double* p) {
    switch (family) {
      case 0:
        return Uniform(-10.0, 10.0);
      case 1:
        return static_cast<double>(Int(-20, 20));
      case 2:
        return Sign() * LogUniform(-300, 300);
      case 3:  // a smooth signal with noise: p = offset, amplitude, frequency, noise
        return p[0] + p[1] * std::sin(p[2] * static_cast<double>(i)) + p[3] * Uniform(-1, 1);
      case 4:
        return p[0];  // constant
      case 5:
        return p[0] + p[1] * static_cast<double>(i);  // straight line
      case 6:
        return Sign() * LogUniform(90, 300);  // beyond 1e90
      case 7:
        return p[0] * LogUniform(90, 300);  // beyond 1e90, one sign
      case 8:
        return Chance(0.2) ? Sign() * 0.0 : Sign() * FromBits(rng_() & 0x000FFFFFFFFFFFFF);
      case 9:
        return Sign() * kMax * Uniform(0.3, 1.0);  // near the largest value
      case 10:
        return Sign() * LogUniform(-320, -290);  // tiny, subnormals among them
      default:
        return Special();
    }
  }

  Values Series(std::size_t n) {
    constexpr int kFamilies = 12;
    const bool mixed = Chance(0.25);
    int family = Int(0, kFamilies - 1);
    // Short calls look mostly for rare roundings: general real values.
    if (profile_ == Profile::kShort && Chance(0.7)) family = Int(0, 1) == 0 ? 0 : Int(2, 3);
    double p[4];
    const double scale = LogUniform(-6, 6);
    p[0] = Chance(0.5) ? static_cast<double>(Int(-20, 20)) : Sign() * scale * Unit();
    p[1] = Chance(0.5) ? static_cast<double>(Int(-5, 5)) : scale * Uniform(-1, 1);
    p[2] = Uniform(0.001, 3.0);
    p[3] = Chance(0.3) ? 0.0 : scale * LogUniform(-4, 0);
    if (family == 7) p[0] = Sign();
    Values v(n);
    for (std::size_t i = 0; i < n; ++i) {
      if (mixed) family = Int(0, kFamilies - 1);
      v[i] = FamilyValue(family, i, p);
    }
    if (n > 0 && Chance(0.25)) {
      const int sprinkled = Int(1, 3);
      for (int k = 0; k < sprinkled; ++k) v[rng_() % n] = Special();
    }
    return v;
  }

  static bool HasNonFinite(const Values& v) {
    for (double x : v) {
      if (!std::isfinite(x)) return true;
    }
    return false;
  }

  std::mt19937_64 rng_;
  Profile profile_;
};

// Reads the library's store through the getters and compares every value
// with the model's store, indices -1 and count included.
class Comparer {
 public:
  std::uint64_t values = 0, mismatches = 0;

  // Returns false when a value differs; describes the first few differences.
  bool Compare(const Store& model, const std::string& where) {
    const std::uint64_t before = mismatches;
    Series("smoothed", model.smoothed, GetVSmooth, where);
    Series("normal", model.normal, GetVNormal, where);
    One("mean", -1, GetMeanVal(), model.mean, where);
    One("dev", -1, GetDStdDev(), model.dev, where);
    return mismatches == before;
  }

 private:
  void Series(const char* item, const Values& v, double (*get)(std::int32_t),
              const std::string& where) {
    const auto n = static_cast<std::int64_t>(v.size());
    for (std::int64_t i = -1; i <= n; ++i) {
      const double expected = i >= 0 && i < n ? v[static_cast<std::size_t>(i)] : 0.0;
      One(item, i, get(static_cast<std::int32_t>(i)), expected, where);
    }
    for (std::int32_t i : {kIntMin, kIntMax}) One(item, i, get(i), 0.0, where);
  }

  void One(const char* item, std::int64_t index, double library, double model,
           const std::string& where) {
    ++values;
    if (Bits(library) == Bits(model)) return;
    if (++mismatches <= kMismatchesShown) {
      ADD_FAILURE() << where << ": " << item << "[" << index << "]: library " << Hex(library)
                    << " (" << library << "), model " << Hex(model) << " (" << model << ")";
    }
  }
};

// The model's store, which like the library's lives for the whole process.
Store& ModelStore() {
  static Store store;
  return store;
}

// Runs `cases` random call sequences on the library and the model and
// compares the stores after every call.
void RunRandomCalls(const char* label, std::uint64_t seed, std::uint64_t cases,
                    CallMaker::Profile profile) {
  CallMaker maker(seed, profile);
  Store& model = ModelStore();
  Comparer comparer;
  std::uint64_t calls = 0, shown = 0;
  static bool compared_at_load = false;
  if (!compared_at_load) {
    // The store as the library leaves it at load.
    compared_at_load = true;
    comparer.Compare(model, "before any call");
  }
  for (std::uint64_t k = 0; k < cases; ++k) {
    // A case: one to four calls, the store compared after each.
    const int length = 1 + static_cast<int>(k % 4);
    for (int j = 0; j < length; ++j) {
      const CallArgs c = maker.Next();
      ++calls;
      const Values host = c.values;
      ArrSmtNorm(c.tol, c.count, c.data(), c.smooth_mode, c.mean_mode);
      Call(model, c.tol, c.count, c.data(), c.smooth_mode, c.mean_mode);
      // The host's array is only read.
      EXPECT_EQ(std::memcmp(host.data(), c.values.data(), host.size() * sizeof(double)), 0);
      const std::string where = std::string(label) + " seed " + std::to_string(seed) + " case " +
                                std::to_string(k) + " call " + std::to_string(j);
      if (!comparer.Compare(model, where) && shown++ < 2) {
        std::printf("%s, replay with:\n  %s\n", where.c_str(), TableLine(c).c_str());
      }
    }
  }
  std::printf("%s: %" PRIu64 " cases, %" PRIu64 " calls, %" PRIu64 " values compared, %" PRIu64
              " mismatches\n",
              label, cases, calls, comparer.values, comparer.mismatches);
  EXPECT_EQ(comparer.mismatches, 0u) << label << " seed " << seed;
}

struct RunSettings {
  std::uint64_t seed, cases;
  bool wide;
};

RunSettings Settings() {
  bool seed_given = false, cases_given = false;
  RunSettings s;
  s.seed = EnvNumber("KESTRAVOL_DIFF_SEED", kDefaultSeed, &seed_given);
  s.cases = EnvNumber("KESTRAVOL_DIFF_CASES", kDefaultCases, &cases_given);
  s.wide = s.cases > kDefaultCases || EnvNumber("KESTRAVOL_DIFF_LONG", 0) != 0;
  if (cases_given && !seed_given) {
    static const std::uint64_t drawn = [] {
      std::random_device device;
      return (std::uint64_t{device()} << 32) ^ device();
    }();
    s.seed = drawn;
  }
  return s;
}

TEST(Differential, LibraryMatchesModelOnRandomCalls) {
  const RunSettings s = Settings();
  std::printf("random calls: seed %" PRIu64 " (KESTRAVOL_DIFF_SEED), %" PRIu64 " cases%s\n", s.seed,
              s.cases, s.wide ? ", long series in every mode" : "");
  RunRandomCalls("random calls", s.seed, s.cases,
                 s.wide ? CallMaker::Profile::kWide : CallMaker::Profile::kMixed);
}

TEST(Differential, LibraryMatchesModelOnShortCalls) {
  const RunSettings s = Settings();
  const std::uint64_t seed = s.seed ^ 0x5555555555555555;
  std::printf("short calls: seed %" PRIu64 " (KESTRAVOL_DIFF_SEED), %" PRIu64 " cases\n", s.seed,
              25 * s.cases);
  RunRandomCalls("short calls", seed, 25 * s.cases, CallMaker::Profile::kShort);
}

// The model reproduces every recorded case of the shared table.
TEST(Differential, ModelMatchesCaseTable) {
  std::string error;
  const auto read = testing::ReadCaseFile(KESTRAVOL_CASES_FILE, error);
  ASSERT_TRUE(read.has_value()) << error;
  const std::vector<testing::Case>& table = *read;
  ASSERT_FALSE(table.empty());
  Store model;
  std::uint64_t values = 0, mismatches = 0;
  auto check = [&](const testing::Case& c, const char* item, std::size_t i, double expected,
                   double got) {
    ++values;
    if (Bits(expected) == Bits(got)) return;
    if (++mismatches <= kMismatchesShown) {
      ADD_FAILURE() << c.name << ": " << item << "[" << i << "]: table " << Hex(expected) << " ("
                    << expected << "), model " << Hex(got) << " (" << got << ")";
    }
  };
  for (const testing::Case& c : table) {
    // The table was recorded in one process, case after case.
    for (const testing::Call& call : c.calls) {
      Call(model, call.tol, call.count, call.null_values ? nullptr : call.values.data(),
           call.smooth_mode, call.mean_mode);
    }
    EXPECT_EQ(model.smoothed.size(), c.smoothed.size()) << c.name;
    EXPECT_EQ(model.normal.size(), c.normal.size()) << c.name;
    for (std::size_t i = 0; i < std::min(c.smoothed.size(), model.smoothed.size()); ++i) {
      check(c, "smoothed", i, c.smoothed[i], model.smoothed[i]);
    }
    for (std::size_t i = 0; i < std::min(c.normal.size(), model.normal.size()); ++i) {
      check(c, "normal", i, c.normal[i], model.normal[i]);
    }
    check(c, "mean", 0, c.mean, model.mean);
    check(c, "dev", 0, c.dev, model.dev);
  }
  std::printf("case table: %zu cases, %" PRIu64 " values compared, %" PRIu64 " mismatches\n",
              table.size(), values, mismatches);
  EXPECT_EQ(mismatches, 0u);
}

}  // namespace
}  // namespace kestravol::reference
