/* A program built against the installed library: one run of the shared
 * case table's "smooth_0_2_8_4", checked to the bit. */
#include <kestravol.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

static uint64_t Bits(double v) {
  uint64_t b;
  memcpy(&b, &v, sizeof b);
  return b;
}

int main(void) {
  const double values[] = {2, 8, 4, 10, 6};
  ArrSmtNorm(1e-3, 5, values, 0, 0);
  if (Bits(GetVSmooth(1)) != 0x4010000000000001u || Bits(GetVNormal(0)) != 0xbff7e0e41499e2a5u ||
      Bits(GetMeanVal()) != 0x401aaaaaaaaaaaaau || Bits(GetDStdDev()) != 0x400903fb21c5c8deu) {
    printf("wrong results\n");
    return 1;
  }
  printf("consumer ok\n");
  return 0;
}
