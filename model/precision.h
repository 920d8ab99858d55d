#ifndef THISTLE_MODEL_PRECISION_H_
#define THISTLE_MODEL_PRECISION_H_

#include <cfloat>
#include <limits>

// Intermediate arithmetic of the simulation: 64-bit significand, rounding to
// nearest. Levels are stored as float and rounded only at the documented points.
//
// ext_t is chosen here and nowhere else:
//  - x86-64 with a long double of 64-bit significand (g++, clang): the
//    hardware x87 long double;
//  - every other target, and x86-64 built with THISTLE_SOFT_EXTENDED
//    (CMake option of that name): SoftExtended, the same arithmetic in
//    software, bit for bit.
// THISTLE_EXT_IS_SOFT is 1 when ext_t is SoftExtended, else 0.

// The float and double arithmetic outside ext_t (the fast season's double
// sums) must be evaluated in its own type, not in wider registers.
#if !defined(FLT_EVAL_METHOD) || FLT_EVAL_METHOD != 0
#error \
    "thistle-search needs float and double arithmetic evaluated in its own type (FLT_EVAL_METHOD 0, e.g. SSE2 on x86); this target widens it, which changes results"
#endif

#if !defined(THISTLE_SOFT_EXTENDED) && defined(__x86_64__) && LDBL_MANT_DIG == 64
#define THISTLE_EXT_IS_SOFT 0
#else
#include "model/soft_extended.h"
#define THISTLE_EXT_IS_SOFT 1
#endif

namespace thistle {

#if THISTLE_EXT_IS_SOFT
typedef SoftExtended ext_t;
#else
typedef long double ext_t;

static_assert(std::numeric_limits<ext_t>::digits == 64,
              "hardware ext_t must be long double with a 64-bit significand");
static_assert(std::numeric_limits<ext_t>::round_style == std::round_to_nearest,
              "thistle-search needs round-to-nearest long double arithmetic");
#endif

}  // namespace thistle

#endif  // THISTLE_MODEL_PRECISION_H_
