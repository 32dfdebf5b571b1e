/*
 * A host of the five functions: one run on five values, then every result
 * read back through the getters. Built against an installed tree as the
 * README's Windows section shows (or natively: cc host.c -lkestravol).
 */
#include <stdint.h>
#include <stdio.h>

#include "kestravol.h"

int main(void) {
  const double values[] = {2, 8, 4, 10, 6};
  int32_t i;
  ArrSmtNorm(1e-3, 5, values, /*smooth*/ 0, /*mean*/ 0);
  for (i = 0; i < 5; ++i) printf("%g  %.17g  %.17g\n", values[i], GetVSmooth(i), GetVNormal(i));
  printf("mean %.17g, deviation %.17g\n", GetMeanVal(), GetDStdDev());
  return 0;
}
