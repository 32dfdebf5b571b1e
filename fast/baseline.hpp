// Included by the translation units whose code must run on every CPU
// the library runs on: the choices of level (dispatch.cpp,
// batch_dispatch.cpp), the plain tables (plain.cpp, batch_dispatch.cpp) and
// the SSE2 tables (sse2.cpp, batch_sse2.cpp), which are all built for the
// target's baseline (on x86, SSE2: the x86-64 ABI's, and the flags of the
// 32-bit build). A compiler given a wider instruction set may use it in any
// of their code, which would then fault on a CPU without it before the
// level is even chosen; only the wider levels' own files (avx2.cpp,
// avx512.cpp and their batch tables) are built with those flags.
#pragma once

#if defined(__AVX__) || defined(__AVX2__) || defined(__FMA__) || defined(__AVX512F__)
#error \
    "built with vector flags above the baseline: the wider instruction sets belong to their levels' files alone"
#endif
