/* Cases of the shared case table that the C hosts of the public headers
 * run, as the bits of their binary64 values. Needs <stdint.h> alone, so that
 * a host built without a C runtime can use it too. */
#ifndef KESTRAVOL_HEADER_CASE_BITS_H
#define KESTRAVOL_HEADER_CASE_BITS_H

#include <stdint.h>

/* Case "smooth_0_2_8_4" (the second run of "shorter_after_longer"): 2, 8,
 * 4, 10, 6, smooth mode 0, mean mode 0. */
static const uint64_t kShortSmoothed[5] = {0x4000000000000000u, 0x4010000000000001u,
                                           0x4022aaaaaaaaaaaau, 0x4020000000000000u,
                                           0x4024000000000000u};
static const uint64_t kShortNormal[5] = {0xbff7e0e41499e2a5u, 0xbfeb4a293c1d954cu,
                                         0x3feb4a293c1d954eu, 0x3fdb4a293c1d9554u,
                                         0x3ff10e59c5927d53u};

/* Case "random_02": one call with a small tolerance, smooth mode 1, mean mode 2. */
static const uint64_t kRandomTol = 0x3e112e0be826d695u;
static const uint64_t kRandomInput[17] = {
    0x4045a22500436560u, 0xc07db79ce7b965ccu, 0x4085e2b08135d19eu, 0xfe51eb2d66005835u,
    0x4063a9365afb9690u, 0x408d7afea86cc018u, 0xc07d041b1dad9ccau, 0xc073d41035c5b764u,
    0x4072ca8363ca96ecu, 0xc060aa23950f2230u, 0x529f6b0f092959c7u, 0xc08ece1ad8aaf143u,
    0xc08ccf619e3d12edu, 0x4084daea672271e4u, 0x4081f1451611d820u, 0x8000000000000001u,
    0x4050a8f81eec0480u};
static const uint64_t kRandomSmoothed[17] = {
    0xfe51eb2d66005819u, 0xfe51eb2d66005820u, 0xfe51eb2d66005826u, 0xfe51eb2d6600582bu,
    0xfe51eb2d6600582fu, 0xfe51eb2d66005832u, 0xfe51eb2d66005834u, 0xfe51eb2d66005835u,
    0xfe51eb2d66005835u, 0xfe51eb2d66005835u, 0xfe51eb2d66005834u, 0xfe51eb2d66005832u,
    0xfe51eb2d6600582fu, 0xfe51eb2d6600582bu, 0xfe51eb2d66005826u, 0xfe51eb2d66005820u,
    0xfe51eb2d66005819u};
static const uint64_t kRandomNormal[17] = {
    0x0000000000000000u, 0x0000000000000000u, 0x0000000000000000u, 0x8000000000000000u,
    0x8000000000000000u, 0x8000000000000000u, 0x8000000000000000u, 0x8000000000000000u,
    0x8000000000000000u, 0x8000000000000000u, 0x8000000000000000u, 0x8000000000000000u,
    0x8000000000000000u, 0x8000000000000000u, 0x0000000000000000u, 0x0000000000000000u,
    0x0000000000000000u};
static const uint64_t kRandomMean = 0xfe51eb2d66005829u;
static const uint64_t kRandomDev = 0x7ff0000000000000u;

/* The mean and the deviation of case "smooth_0_2_8_4". */
static const uint64_t kShortMean = 0x401aaaaaaaaaaaaau;
static const uint64_t kShortDev = 0x400903fb21c5c8deu;

#endif /* KESTRAVOL_HEADER_CASE_BITS_H */
