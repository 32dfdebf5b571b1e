// How the five functions are exported on each platform.
#pragma once

// On Windows the module-definition file names the exports and fixes their
// ordinals; elsewhere the symbols are made visible here and the linker's
// version script hides everything else.
#if defined(_WIN32)
#define KESTRAVOL_EXPORT
#else
#define KESTRAVOL_EXPORT __attribute__((visibility("default")))
#endif

#define KESTRAVOL_API KESTRAVOL_EXPORT
#include "kestravol.h"
