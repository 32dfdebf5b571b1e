/*
 * A host built as an MSVC project builds one: the public headers compiled for
 * the MSVC ABI (clang --target=*-pc-windows-msvc), linked by lld-link against
 * the installed MSVC-format import libraries KESTRAVOL.lib and KESTRAVOLR.lib
 * and nothing else of a toolchain: no C runtime, no SDK. On 32-bit Windows it
 * calls the stdcall functions through their decorated symbols
 * (_ArrSmtNorm@24, _ArrSmtNormR@48, _ArrSmtNormBatchR@76, ...), which only the import libraries
 * map to the DLLs' undecorated exports; a wrong or missing mapping fails the
 * link, a wrong argument size or return register the checks. Compiled once as
 * the headers stand (calls through the import library's thunks) and once with
 * KESTRAVOL_API and KESTRAVOL_R_API as __declspec(dllimport) (calls through
 * the import address table, __imp__ArrSmtNorm@24).
 *
 * The calls are cases of the shared case table (tests/header); the process
 * exit code is the number of failed checks, each also printed.
 */
#include <stdint.h>

#include "header/header_case_bits.h"
#include "kestravol.h"
#include "kestravol_r.h"

/* The three functions of kernel32.dll the host uses, declared here since no
 * SDK header is at hand; the test makes their import library. */
__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* data, unsigned long size,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned int code);

/* The compiler refers to this symbol in any program that uses floating
 * point; the C runtime would define it. */
int _fltused = 0;

static int failures = 0;

static void Print(const char* text) {
  unsigned long size = 0, written = 0;
  while (text[size] != '\0') ++size;
  WriteFile(GetStdHandle((unsigned long)-11) /* standard output */, text, size, &written, 0);
}

static void PrintHex(uint64_t bits) {
  char text[17];
  int i;
  for (i = 15; i >= 0; --i, bits >>= 4) text[i] = "0123456789abcdef"[bits & 15];
  text[16] = '\0';
  Print(text);
}

static void PrintIndex(int index) {
  char text[16];
  int i = 15;
  unsigned int n = (unsigned int)(index < 0 ? -index : index);
  text[i] = '\0';
  text[--i] = ']';
  do {
    text[--i] = (char)('0' + n % 10);
    n /= 10;
  } while (n != 0);
  if (index < 0) text[--i] = '-';
  text[--i] = '[';
  Print(text + i);
}

static uint64_t Bits(double v) {
  uint64_t b;
  __builtin_memcpy(&b, &v, sizeof b);
  return b;
}

static double FromBits(uint64_t b) {
  double v;
  __builtin_memcpy(&v, &b, sizeof v);
  return v;
}

static void Expect(const char* what, int index, uint64_t got, uint64_t want) {
  if (got == want) return;
  ++failures;
  Print("FAILED ");
  Print(what);
  PrintIndex(index);
  Print(": got ");
  PrintHex(got);
  Print(", want ");
  PrintHex(want);
  Print("\n");
}

struct Run {
  const char* name;
  uint64_t tol;
  int32_t count;
  const double* values;
  int32_t smooth_mode, mean_mode;
  const uint64_t *smoothed, *normal;
  uint64_t mean, dev;
};

/* The five functions: the run, then every getter, with +0.0 outside the
 * series. */
static void CheckFive(const struct Run* r) {
  int32_t i;
  Print(r->name);
  Print(": ArrSmtNorm and the getters\n");
  ArrSmtNorm(FromBits(r->tol), r->count, r->values, r->smooth_mode, r->mean_mode);
  for (i = 0; i < r->count; ++i) {
    Expect("GetVSmooth", i, Bits(GetVSmooth(i)), r->smoothed[i]);
    Expect("GetVNormal", i, Bits(GetVNormal(i)), r->normal[i]);
  }
  Expect("GetVSmooth(count)", 0, Bits(GetVSmooth(r->count)), 0);
  Expect("GetVNormal(-1)", 0, Bits(GetVNormal(-1)), 0);
  Expect("GetMeanVal", 0, Bits(GetMeanVal()), r->mean);
  Expect("GetDStdDev", 0, Bits(GetDStdDev()), r->dev);
}

/* The reentrant run of the same case: the same bits and KESTRAVOL_OK. */
static void CheckReentrant(const struct Run* r) {
  double smoothed[17], normal[17], mean = 0, dev = 0;
  int32_t i, status;
  Print(r->name);
  Print(": ArrSmtNormR\n");
  status = ArrSmtNormR(FromBits(r->tol), r->count, r->values, r->smooth_mode, r->mean_mode,
                       smoothed, normal, &mean, &dev, 0, 0);
  Expect("ArrSmtNormR status", 0, (uint64_t)(int64_t)status, KESTRAVOL_OK);
  for (i = 0; i < r->count; ++i) {
    Expect("smoothed", i, Bits(smoothed[i]), r->smoothed[i]);
    Expect("normal", i, Bits(normal[i]), r->normal[i]);
  }
  Expect("mean", 0, Bits(mean), r->mean);
  Expect("dev", 0, Bits(dev), r->dev);
  /* A refusal comes back as its status. */
  status = ArrSmtNormR(FromBits(r->tol), 0, r->values, r->smooth_mode, r->mean_mode, smoothed,
                       normal, &mean, &dev, 0, 0);
  Expect("ArrSmtNormR status of count 0", 0, (uint64_t)(int64_t)status, KESTRAVOL_REFUSED_COUNT);
}

/* A batch of two rows of the short case, the second row's input one stride
 * on: each row the bits of its own run, and each status KESTRAVOL_OK. */
static void CheckBatch(const double* input) {
  double values[10], smoothed[10], normal[10], means[2] = {0, 0}, devs[2] = {0, 0};
  int32_t statuses[2] = {-1, -1}, i, row, status;
  Print("a batch of two rows: ArrSmtNormBatchR\n");
  for (i = 0; i < 10; ++i) values[i] = input[i % 5];
  status = ArrSmtNormBatchR(1e-3, 5, 2, values, 5, 0, 0, smoothed, normal, 5, means, devs, statuses,
                            0, 0, 1);
  Expect("ArrSmtNormBatchR status", 0, (uint64_t)(int64_t)status, KESTRAVOL_OK);
  for (row = 0; row < 2; ++row) {
    Expect("row status", row, (uint64_t)(int64_t)statuses[row], KESTRAVOL_OK);
    Expect("row mean", row, Bits(means[row]), kShortMean);
    Expect("row dev", row, Bits(devs[row]), kShortDev);
    for (i = 0; i < 5; ++i) {
      Expect("row smoothed", row * 5 + i, Bits(smoothed[row * 5 + i]), kShortSmoothed[i]);
      Expect("row normal", row * 5 + i, Bits(normal[row * 5 + i]), kShortNormal[i]);
    }
  }
}

/* The entry point (lld-link /entry:HostMain); it never returns. */
void HostMain(void) {
  static const double short_input[5] = {2, 8, 4, 10, 6};
  double random_input[17];
  int i;
  for (i = 0; i < 17; ++i) random_input[i] = FromBits(kRandomInput[i]);
  {
    const struct Run runs[2] = {
        {"2, 8, 4, 10, 6, smooth mode 0, mean mode 0", 0x3f50624dd2f1a9fcu /* 1e-3 */, 5,
         short_input, 0, 0, kShortSmoothed, kShortNormal, kShortMean, kShortDev},
        {"17 values, smooth mode 1, mean mode 2", kRandomTol, 17, random_input, 1, 2,
         kRandomSmoothed, kRandomNormal, kRandomMean, kRandomDev},
    };
    Expect("GetMeanVal before any run", 0, Bits(GetMeanVal()), 0);
    for (i = 0; i < 2; ++i) {
      CheckFive(&runs[i]);
      CheckReentrant(&runs[i]);
    }
  }
  CheckBatch(short_input);
  Print(failures == 0 ? "all checks passed\n" : "checks failed\n");
  ExitProcess((unsigned int)failures);
}
