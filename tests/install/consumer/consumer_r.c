/* A program built against the installed reentrant library: one run of the
 * shared case table's "smooth_0_2_8_4", checked to the bit. */
#include <kestravol_r.h>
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
  double smoothed[5], normal[5], mean, dev;
  if (ArrSmtNormR(1e-3, 5, values, 0, 0, smoothed, normal, &mean, &dev, NULL, NULL) !=
          KESTRAVOL_OK ||
      Bits(smoothed[1]) != 0x4010000000000001u || Bits(normal[0]) != 0xbff7e0e41499e2a5u ||
      Bits(mean) != 0x401aaaaaaaaaaaaau || Bits(dev) != 0x400903fb21c5c8deu) {
    printf("wrong results\n");
    return 1;
  }
  printf("reentrant consumer ok\n");
  return 0;
}
