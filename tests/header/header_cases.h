/* The checks both C hosts of the public headers make, on the cases of
 * header_case_bits.h. */
#ifndef KESTRAVOL_HEADER_CASES_H
#define KESTRAVOL_HEADER_CASES_H

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "header_case_bits.h"

/* The checks both hosts make: a failure is printed and counted. */
static int failures = 0;

static inline uint64_t Bits(double v) {
  uint64_t b;
  memcpy(&b, &v, sizeof b);
  return b;
}

static inline double FromBits(uint64_t b) {
  double v;
  memcpy(&v, &b, sizeof v);
  return v;
}

static inline void ExpectBits(const char* what, int32_t index, double got, uint64_t want) {
  if (Bits(got) != want) {
    printf("FAILED %s[%ld]: got %016llx, want %016llx\n", what, (long)index,
           (unsigned long long)Bits(got), (unsigned long long)want);
    ++failures;
  }
}

#endif /* KESTRAVOL_HEADER_CASES_H */
