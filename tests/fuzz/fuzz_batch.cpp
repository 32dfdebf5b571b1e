// Fuzz target: arbitrary bytes become one ArrSmtNormBatchR call on arrays
// placed anywhere in one arena of doubles (apart, aliased, overlapping, rows
// interleaved), and ArrSmtNormR on the same placement's first row. Each
// call's status must be the one a byte-by-byte reading of the placement
// rule gives; a refused call must leave every byte of the arena as it was;
// an accepted one must give every row the bits of its own ArrSmtNormR call
// on separate arrays (a row the progress callback cancelled: the NaN in
// every output), and write nothing but its outputs.
//
// The bytes are read front to back (a missing byte reads as 0):
//   count      1 + b % 24 (at most 8 in smoothing mode 1)
//   series     b % 20 (at most 6 in smoothing mode 1)
//   strides    values_stride, out_stride: count + b % 8 each
//   modes      smoothing (b % 6) - 2, mean (b % 5) - 1 (clamped by the call)
//   workers    1 + b % 4
//   tol        kTolerances[b % 4]
//   progress   b % 5: 0 none, 4 a callback that always goes on, else one
//              that stops the batch at its b-th call
//   placement  for values, smoothed, normal, means, devs, statuses in turn,
//              a byte b % 4: 0 its own region of the arena, 1 the values'
//              place (smoothed, normal), 2 the smoothed's (normal), 3 an
//              offset of 2 bytes into the arena (doubles; statuses int32_t)
//   values     the arena, a byte each: (b - 128) / 8, or b >= 0xF8 a NaN,
//              an infinity, a subnormal, zero of either sign
//
// scripts/stages/50-fuzz.sh runs it beside the other targets. By hand:
//   cmake --preset fuzz && cmake --build --preset fuzz
//   mkdir -p /tmp/corpus && cp tests/fuzz/corpus_batch/* /tmp/corpus/
//   build/fuzz/tests/fuzz/kestravol_fuzz_batch -max_total_time=600 /tmp/corpus
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kestravol_r.h"

namespace {

constexpr double kTolerances[4] = {1e-3, 1e-9, 0.5, 1e-300};
constexpr std::uint64_t kStoppedBits = 0x7FF8000000000000u;

struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  std::uint8_t Byte() { return at < size ? data[at++] : 0; }
};

[[noreturn]] void Fail(const char* what, long long a = 0, long long b = 0) {
  std::fprintf(stderr, "fuzz_batch: %s (%lld, %lld)\n", what, a, b);
  std::abort();
}

double ValueOf(std::uint8_t b) {
  switch (b) {
    case 0xF8:
      return std::bit_cast<double>(std::uint64_t{0x7FF8000000000000});
    case 0xF9:
      return std::bit_cast<double>(std::uint64_t{0x7FF0000000000000});
    case 0xFA:
      return std::bit_cast<double>(std::uint64_t{0xFFF0000000000000});
    case 0xFB:
      return std::bit_cast<double>(std::uint64_t{1});
    case 0xFC:
      return -0.0;
    case 0xFD:
      return 0.0;
    case 0xFE:
      return 1e300;
    case 0xFF:
      return std::bit_cast<double>(std::uint64_t{0x7FF4000000000000});
    default:
      return (static_cast<int>(b) - 128) / 8.0;
  }
}

// The arrays, as offsets into the arena: doubles, statuses in int32_t.
enum Array { kValues, kSmoothed, kNormal, kMeans, kDevs, kStatuses, kArrays };

struct Call {
  std::int32_t count, series;
  std::int64_t values_stride, out_stride;
  std::int64_t at[kArrays];
};

// The bytes of each array (by index in the arena's bytes): bit a of
// owners[i] set where array a has byte i.
std::vector<std::uint8_t> Owners(const Call& c, std::size_t bytes, bool statuses) {
  std::vector<std::uint8_t> owners(bytes, 0);
  const auto mark = [&](int a, std::int64_t from, std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i) owners[static_cast<std::size_t>(from + i)] |= 1u << a;
  };
  for (std::int32_t k = 0; k < c.series; ++k) {
    mark(kValues, 8 * (c.at[kValues] + k * c.values_stride), 8 * c.count);
    mark(kSmoothed, 8 * (c.at[kSmoothed] + k * c.out_stride), 8 * c.count);
    mark(kNormal, 8 * (c.at[kNormal] + k * c.out_stride), 8 * c.count);
  }
  mark(kMeans, 8 * c.at[kMeans], 8 * c.series);
  mark(kDevs, 8 * c.at[kDevs], 8 * c.series);
  if (statuses) mark(kStatuses, 4 * c.at[kStatuses], 4 * c.series);
  return owners;
}

// The placement rule read byte by byte: whether some byte is shared by two
// arrays that may not share it.
bool Overlapping(const Call& c, std::size_t bytes, bool statuses) {
  const bool smoothing_in_place =
      c.at[kSmoothed] == c.at[kValues] && c.out_stride == c.values_stride;
  const bool standardising_in_place =
      c.at[kNormal] == c.at[kValues] && c.out_stride == c.values_stride;
  for (const std::uint8_t o : Owners(c, bytes, statuses)) {
    for (int a = 0; a < kArrays; ++a) {
      for (int b = a + 1; b < kArrays; ++b) {
        if ((o >> a & 1) == 0 || (o >> b & 1) == 0) continue;
        if (a == kValues && b == kSmoothed && smoothing_in_place) continue;
        if (a == kValues && b == kNormal && standardising_in_place) continue;
        return true;
      }
    }
  }
  return false;
}

struct Stopper {
  int stop_at;
  int calls = 0;
  std::int32_t done = 0;
};

std::int32_t KESTRAVOL_CALL OnProgress(void* context, std::int32_t done, std::int32_t) {
  auto* s = static_cast<Stopper*>(context);
  s->done = done;
  return ++s->calls == s->stop_at ? 1 : 0;
}

// Row k's own call on separate arrays, against what the arena holds.
void CheckRow(const Call& c, const std::vector<double>& before, const double* arena, std::int32_t k,
              bool cancelled, double tol, std::int32_t smooth, std::int32_t mean_mode) {
  const auto n = static_cast<std::size_t>(c.count);
  std::vector<double> smoothed(n), normal(n);
  double mean = 0.0, dev = 0.0;
  const std::int32_t status =
      ArrSmtNormR(tol, c.count, before.data() + c.at[kValues] + k * c.values_stride, smooth,
                  mean_mode, smoothed.data(), normal.data(), &mean, &dev, nullptr, nullptr);
  if (status != KESTRAVOL_OK) Fail("a row's own call did not complete", k, status);
  const double* s = arena + c.at[kSmoothed] + k * c.out_stride;
  const double* z = arena + c.at[kNormal] + k * c.out_stride;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t ws = cancelled ? kStoppedBits : std::bit_cast<std::uint64_t>(smoothed[i]);
    const std::uint64_t wz = cancelled ? kStoppedBits : std::bit_cast<std::uint64_t>(normal[i]);
    if (std::bit_cast<std::uint64_t>(s[i]) != ws) Fail("smoothed differs (row, element)", k, i);
    if (std::bit_cast<std::uint64_t>(z[i]) != wz) Fail("normal differs (row, element)", k, i);
  }
  const std::uint64_t wm = cancelled ? kStoppedBits : std::bit_cast<std::uint64_t>(mean);
  const std::uint64_t wd = cancelled ? kStoppedBits : std::bit_cast<std::uint64_t>(dev);
  if (std::bit_cast<std::uint64_t>(arena[c.at[kMeans] + k]) != wm) Fail("mean differs", k);
  if (std::bit_cast<std::uint64_t>(arena[c.at[kDevs] + k]) != wd) Fail("dev differs", k);
}

// Every byte that is no output of the call as it was.
void CheckRest(const Call& c, const std::vector<double>& before, const std::vector<double>& after,
               bool statuses) {
  const std::size_t bytes = before.size() * sizeof(double);
  const std::vector<std::uint8_t> owners = Owners(c, bytes, statuses);
  const auto* was = reinterpret_cast<const unsigned char*>(before.data());
  const auto* now = reinterpret_cast<const unsigned char*>(after.data());
  for (std::size_t i = 0; i < bytes; ++i) {
    if ((owners[i] & ~(1u << kValues)) != 0) continue;
    if (was[i] != now[i]) Fail("written outside the outputs, at byte", static_cast<long long>(i));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in{data, size};
  Call c{};
  c.count = 1 + in.Byte() % 24;
  c.series = in.Byte() % 20;
  c.values_stride = c.count + in.Byte() % 8;
  c.out_stride = c.count + in.Byte() % 8;
  const std::int32_t smooth = in.Byte() % 6 - 2;
  const std::int32_t mean_mode = in.Byte() % 5 - 1;
  // Smoothing mode 1 may run 10001 passes: short rows, few of them.
  if (smooth == 1 && c.count > 8) c.count = 8;
  if (smooth == 1 && c.series > 6) c.series = 6;
  const std::int32_t workers = 1 + in.Byte() % 4;
  const double tol = kTolerances[in.Byte() % 4];
  const int progress = in.Byte() % 5;

  // Six regions, one for each array, each wide enough for any of them.
  const std::int64_t region = 20 * (24 + 7) + 8;
  const std::int64_t doubles = kArrays * region;
  for (int a = 0; a < kArrays; ++a) {
    const std::uint8_t how = in.Byte() % 4;
    std::int64_t at = a * region;
    if (how == 1 && (a == kSmoothed || a == kNormal)) at = c.at[kValues];
    if (how == 2 && a == kNormal) at = c.at[kSmoothed];
    if (how == 3) {
      at = (in.Byte() | in.Byte() << 8) % (doubles - region);
      if (a == kStatuses) at = 2 * at + in.Byte() % 2;
    } else if (a == kStatuses) {
      at *= 2;
    }
    c.at[a] = at;
  }
  std::vector<double> before(static_cast<std::size_t>(doubles));
  for (double& v : before) v = ValueOf(in.Byte());
  const std::size_t bytes = before.size() * sizeof(double);

  // The batch.
  std::int32_t want = KESTRAVOL_OK;
  if (c.series > 0) {
    if ((c.at[kSmoothed] == c.at[kValues] || c.at[kNormal] == c.at[kValues]) &&
        c.out_stride != c.values_stride) {
      want = KESTRAVOL_REFUSED_STRIDE;
    } else if (Overlapping(c, bytes, true)) {
      want = KESTRAVOL_REFUSED_OVERLAP;
    }
  } else if ((c.at[kSmoothed] == c.at[kValues] || c.at[kNormal] == c.at[kValues]) &&
             c.out_stride != c.values_stride) {
    want = KESTRAVOL_REFUSED_STRIDE;
  }
  std::vector<double> arena = before;
  double* const base = arena.data();
  auto* const statuses = reinterpret_cast<std::int32_t*>(base) + c.at[kStatuses];
  Stopper stopper{progress == 4 ? -1 : progress};
  std::int32_t got = ArrSmtNormBatchR(
      tol, c.count, c.series, base + c.at[kValues], c.values_stride, smooth, mean_mode,
      base + c.at[kSmoothed], base + c.at[kNormal], c.out_stride, base + c.at[kMeans],
      base + c.at[kDevs], statuses, progress != 0 ? &OnProgress : nullptr, &stopper, workers);
  const bool stopped = got == KESTRAVOL_CANCELLED && stopper.calls == stopper.stop_at;
  if (got != want && !stopped) Fail("the batch's status (got, want)", got, want);
  if (got != KESTRAVOL_OK && got != KESTRAVOL_CANCELLED) {
    if (std::memcmp(arena.data(), before.data(), bytes) != 0) Fail("a refused batch wrote");
  } else if (c.series > 0) {
    for (std::int32_t k = 0; k < c.series; ++k) {
      const bool cancelled = stopped && k >= stopper.done;
      const std::int32_t status = statuses[k];
      if (status != (cancelled ? KESTRAVOL_CANCELLED : KESTRAVOL_OK)) {
        Fail("a row's status (row, status)", k, status);
      }
    }
    // The statuses read, the rows' outputs may be checked (a status may lie
    // in a gap of the rows, never on them).
    for (std::int32_t k = 0; k < c.series; ++k) {
      CheckRow(c, before, base, k, stopped && k >= stopper.done, tol, smooth, mean_mode);
    }
    CheckRest(c, before, arena, true);
  }

  // ArrSmtNormR on the first row of the same placement.
  Call one = c;
  one.series = 1;
  one.values_stride = one.out_stride = c.count;
  want = Overlapping(one, bytes, false) ? KESTRAVOL_REFUSED_OVERLAP : KESTRAVOL_OK;
  arena = before;
  got =
      ArrSmtNormR(tol, c.count, base + c.at[kValues], smooth, mean_mode, base + c.at[kSmoothed],
                  base + c.at[kNormal], base + c.at[kMeans], base + c.at[kDevs], nullptr, nullptr);
  if (got != want) Fail("ArrSmtNormR's status (got, want)", got, want);
  if (got != KESTRAVOL_OK) {
    if (std::memcmp(arena.data(), before.data(), bytes) != 0) Fail("a refused ArrSmtNormR wrote");
  } else {
    CheckRow(one, before, base, 0, false, tol, smooth, mean_mode);
    CheckRest(one, before, arena, false);
  }
  return 0;
}
