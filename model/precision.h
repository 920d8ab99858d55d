#ifndef THISTLE_MODEL_PRECISION_H_
#define THISTLE_MODEL_PRECISION_H_

#include <limits>

// Intermediate arithmetic of the simulation: 64-bit significand, rounding to
// nearest. Levels are stored as float and rounded only at the documented points.
typedef long double ext_t;

static_assert(std::numeric_limits<ext_t>::digits == 64,
              "thistle-search needs long double with a 64-bit significand "
              "(x87 extended precision); this compiler or target does not "
              "provide it, and double intermediates would change results");
static_assert(std::numeric_limits<ext_t>::round_style == std::round_to_nearest,
              "thistle-search needs round-to-nearest long double arithmetic");

#endif  // THISTLE_MODEL_PRECISION_H_
