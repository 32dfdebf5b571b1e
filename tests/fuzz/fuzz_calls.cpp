// Fuzz target: arbitrary bytes become a sequence of ArrSmtNorm calls and
// getter reads, and after every step the library's store must equal, bit for
// bit, the store of the exact reference model given the same calls.
//
// The bytes are read front to back (a missing byte reads as 0), so a seed can
// be written by hand. One input is a sequence of operations, each led by one
// byte:
//   op < 0xC0   an ArrSmtNorm call, then a full read-back of the store
//   op >= 0xC0  getter reads at a raw 32-bit index (4 bytes)
// A call is: a tolerance byte, a smoothing-mode byte, a mean-mode byte, a
// count byte, then the values, one kind byte each:
//   tolerance   < 0x80 accepted: kTolerances[t % 8]
//               < 0xA0 refused:  kRefusedTolerances[t % 5]
//               else   8 raw bytes (binary64 bits)
//   modes       < 0xF0 small: smoothing (b % 6) - 2, mean (b % 5) - 1
//               else   4 raw bytes (any signed 32-bit value)
//   count       < 0xC0 b % small limit values
//               < 0xE0 a 16-bit length, % large limit
//               < 0xF0 refused: kRefusedCounts[b % 5] (values never read)
//               < 0xF8 beyond the address space: 2^29, 2^31-1, 2^29 + 16 bits
//               else   a null values pointer with count b % 8 + 1 (refused)
//   value       < 0x80 (b - 64) / 4: small steps around zero
//               < 0xA0 kEdgeValues[b % 16]
//               else   8 raw bytes (binary64 bits, signalling NaNs included)
// Smoothing mode 1 runs up to 10001 passes; its series stay short
// (kMode1Limit) so that every input, the model's share included, runs fast.
// The values live in a buffer of exactly `count` doubles, so any read past
// them is caught by the address checks.
//
// scripts/stages/50-fuzz.sh runs it for a minute. A longer run, by hand:
//   cmake --preset fuzz && cmake --build --preset fuzz
//   mkdir -p /tmp/corpus && cp tests/fuzz/corpus/* /tmp/corpus/
//   build/fuzz/tests/fuzz/kestravol_fuzz -fork=4 -max_total_time=600 /tmp/corpus
// A finding is written as crash-<hash> in the working directory; running the
// target on that file alone prints the calls and the first differing value.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/core.hpp"
#include "kestravol.h"
#include "model.hpp"

namespace {

constexpr std::int32_t kSmallLimit = 48;
constexpr std::int32_t kLargeLimit = 1024;
constexpr std::int32_t kMode1Limit = 11;
constexpr int kMaxOps = 16;
constexpr std::int32_t kIntMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kIntMax = std::numeric_limits<std::int32_t>::max();

double FromBits(std::uint64_t b) {
  return std::bit_cast<double>(b);
}
std::uint64_t Bits(double v) {
  return std::bit_cast<std::uint64_t>(v);
}

const double kTolerances[8] = {1e-3,        1e-9,   0.5, 1e90, FromBits(0x7FF0000000000000),
                               FromBits(1), 1e-300, 1e50};
const double kRefusedTolerances[5] = {0.0, -0.0, -1.0, FromBits(0x7FF8000000000000),
                                      FromBits(0xFFF0000000000000)};
const std::int32_t kRefusedCounts[5] = {0, -1, -5, kIntMin, -1000000};
const double kEdgeValues[16] = {
    0.0,
    -0.0,
    FromBits(1),
    FromBits(0x8000000000000001),
    2.2250738585072014e-308,
    1e90,
    -1e90,
    3e300,
    -3e300,
    1.7976931348623157e308,
    FromBits(0x7FF0000000000000),
    FromBits(0xFFF0000000000000),
    FromBits(0x7FF8000000000123),
    FromBits(0xFFF8000000000000),  // the x87 default NaN
    FromBits(0x7FF8000000000001),  // a quiet NaN with a low payload
    0.1,
};

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  [[nodiscard]] bool Empty() const { return pos_ >= size_; }
  std::uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::uint64_t Raw(int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= std::uint64_t{U8()} << (8 * i);
    return v;
  }
  std::int32_t I32() { return static_cast<std::int32_t>(static_cast<std::uint32_t>(Raw(4))); }
  double F64() { return FromBits(Raw(8)); }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

struct CallArgs {
  double tol = 0.0;
  std::int32_t count = 0;
  std::int32_t smooth_mode = 0;
  std::int32_t mean_mode = 0;
  bool null_values = false;
  std::vector<double> values;  // exactly the readable values
};

std::int32_t Clamp(std::int32_t v, std::int32_t lo, std::int32_t hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

CallArgs DecodeCall(Reader& in) {
  CallArgs c;
  const std::uint8_t t = in.U8();
  if (t < 0x80) {
    c.tol = kTolerances[t % 8];
  } else if (t < 0xA0) {
    c.tol = kRefusedTolerances[t % 5];
  } else {
    c.tol = in.F64();
  }
  const std::uint8_t s = in.U8();
  c.smooth_mode = s < 0xF0 ? s % 6 - 2 : in.I32();
  const std::uint8_t m = in.U8();
  c.mean_mode = m < 0xF0 ? m % 5 - 1 : in.I32();

  const std::int32_t limit_small = Clamp(c.smooth_mode, -1, 2) == 1 ? kMode1Limit : kSmallLimit;
  const std::int32_t limit_large = Clamp(c.smooth_mode, -1, 2) == 1 ? kMode1Limit : kLargeLimit;
  const std::uint8_t k = in.U8();
  std::int32_t length = 0;  // values to decode
  if (k < 0xC0) {
    length = k % limit_small;
    c.count = length;
  } else if (k < 0xE0) {
    length = static_cast<std::int32_t>(in.Raw(2) % static_cast<std::uint64_t>(limit_large));
    c.count = length;
  } else if (k < 0xF0) {
    c.count = kRefusedCounts[k % 5];
  } else if (k < 0xF8) {
    const std::int32_t huge[3] = {std::int32_t{1} << 29, kIntMax,
                                  (std::int32_t{1} << 29) + static_cast<std::int32_t>(in.Raw(2))};
    c.count = huge[k % 3];
    length = 1;  // a real, short buffer: the run must stop before reading it
  } else {
    c.count = k % 8 + 1;
    c.null_values = true;
  }
  for (std::int32_t i = 0; i < length; ++i) {
    const std::uint8_t b = in.U8();
    if (b < 0x80) {
      c.values.push_back((static_cast<int>(b) - 64) / 4.0);
    } else if (b < 0xA0) {
      c.values.push_back(kEdgeValues[b % 16]);
    } else {
      c.values.push_back(in.F64());
    }
  }
  return c;
}

std::string Describe(const CallArgs& c) {
  char head[160];
  std::snprintf(head, sizeof head, "ArrSmtNorm(tol=%a [%016llx], count=%d, %s, smooth=%d, mean=%d)",
                c.tol, static_cast<unsigned long long>(Bits(c.tol)), c.count,
                c.null_values ? "null values" : "values", c.smooth_mode, c.mean_mode);
  std::string out = head;
  for (double v : c.values) {
    char buf[24];
    std::snprintf(buf, sizeof buf, " %016llx", static_cast<unsigned long long>(Bits(v)));
    out += buf;
  }
  return out;
}

// The calls of the current input, printed only when a check fails.
std::vector<CallArgs> calls_so_far;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "\n*** %s\nafter the calls:\n", what.c_str());
  for (const CallArgs& c : calls_so_far) std::fprintf(stderr, "%s\n", Describe(c).c_str());
  std::abort();
}

std::string Hex(double v) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%a [%016llx]", v, static_cast<unsigned long long>(Bits(v)));
  return buf;
}

void Expect(double library, double model, const std::string& what) {
  if (Bits(library) != Bits(model)) {
    Fail("library and model differ: " + what + ": library " + Hex(library) + ", model " +
         Hex(model));
  }
}

double At(const std::vector<double>& v, std::int64_t i) {
  return i >= 0 && i < static_cast<std::int64_t>(v.size()) ? v[static_cast<std::size_t>(i)] : 0.0;
}

void CheckIndex(const kestravol::reference::Store& model, std::int32_t i) {
  Expect(GetVSmooth(i), At(model.smoothed, i), "GetVSmooth(" + std::to_string(i) + ")");
  Expect(GetVNormal(i), At(model.normal, i), "GetVNormal(" + std::to_string(i) + ")");
}

// The whole store: lengths (which the getters cannot show), every element and
// the indices just outside, both numbers.
void CheckStore(const kestravol::reference::Store& model) {
  const kestravol::ResultStore& store = kestravol::Store();
  const auto smoothed = static_cast<std::int64_t>(model.smoothed.size());
  const auto normal = static_cast<std::int64_t>(model.normal.size());
  if (store.VSmooth.Count() != smoothed || store.VNormal.Count() != normal) {
    Fail("library and model differ: series lengths: library " +
         std::to_string(store.VSmooth.Count()) + " and " + std::to_string(store.VNormal.Count()) +
         ", model " + std::to_string(smoothed) + " and " + std::to_string(normal));
  }
  const auto n = static_cast<std::int32_t>(std::max(smoothed, normal));
  for (std::int32_t i = -1; i <= n; ++i) CheckIndex(model, i);
  CheckIndex(model, kIntMin);
  CheckIndex(model, kIntMax);
  Expect(GetMeanVal(), model.mean, "GetMeanVal()");
  Expect(GetDStdDev(), model.dev, "GetDStdDev()");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Every input starts from a freshly loaded library and ends unloaded, so
  // inputs do not depend on one another and every block is released.
  kestravol::StoreLoad();
  kestravol::reference::Store model;
  calls_so_far.clear();

  Reader in(data, size);
  for (int op = 0; op < kMaxOps && !in.Empty(); ++op) {
    const std::uint8_t kind = in.U8();
    if (kind >= 0xC0) {
      CheckIndex(model, in.I32());
      continue;
    }
    calls_so_far.push_back(DecodeCall(in));
    const CallArgs& c = calls_so_far.back();
    std::vector<double> host = c.values;  // the library must leave this untouched
    ArrSmtNorm(c.tol, c.count, c.null_values ? nullptr : host.data(), c.smooth_mode, c.mean_mode);
    if (!host.empty() &&
        std::memcmp(host.data(), c.values.data(), host.size() * sizeof(double)) != 0) {
      Fail("the library wrote the host's values");
    }
    kestravol::reference::Call(model, c.tol, c.count, c.null_values ? nullptr : c.values.data(),
                               c.smooth_mode, c.mean_mode);
    CheckStore(model);
  }
  kestravol::StoreUnload();
  return 0;
}
