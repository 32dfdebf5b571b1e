// Ext: the one type through which all extended-format arithmetic goes.
//
// Every arithmetic operation of the library rounds its result once to the
// double-extended format (64-bit significand, 15-bit exponent), to nearest
// with ties to even, and values are rounded to binary64 only where the
// algorithms say so, through R(). The numeric core names only Ext, so it
// runs unchanged on either provider of the format:
//
// - X87Ext (common/x87_extended.hpp): the x87 unit through an 80-bit
//   `long double`; the home of the rules for NaNs, invalid operations and
//   comparisons that every provider follows;
// - SoftExt (common/soft_extended.hpp): the same operations in integer
//   arithmetic, for targets without an 80-bit `long double`; it depends on
//   no floating-point state.
//
// The build chooses one (KESTRAVOL_EXTENDED): KESTRAVOL_EXTENDED_SOFTWARE
// defined selects the software provider.
//
// Beside the operators, a provider has comparisons of binary64 values
// (Ext::Less, Ext::GreaterEqual, ...), so that the range scans compare
// through it as well.
#pragma once

#if defined(KESTRAVOL_EXTENDED_SOFTWARE)
#include "common/soft_extended.hpp"
#else
#include "common/x87_extended.hpp"
#endif

namespace kestravol {

#if defined(KESTRAVOL_EXTENDED_SOFTWARE)
using Ext = SoftExt;
#else
using Ext = X87Ext;
#endif

}  // namespace kestravol
