// How the reentrant library's functions are exported on each platform.
#pragma once

// On Windows the module-definition file names the exports and fixes their
// ordinals; elsewhere the symbols are made visible here and the linker's
// version script hides everything else.
#if defined(_WIN32)
#define KESTRAVOL_R_API
#else
#define KESTRAVOL_R_API __attribute__((visibility("default")))
#endif
#include "kestravol_r.h"
