#ifndef THISTLE_MODEL_LEVEL_MATH_H_
#define THISTLE_MODEL_LEVEL_MATH_H_

#include "model/precision.h"

namespace thistle {

// The arithmetic of a tick, shared by every evaluator so that they agree to
// the bit. All intermediates are ext_t; a value is rounded to float only
// where it becomes a level (and for the 3.33 product, see below).

// Highest output level, compared unrounded and stored as float.
constexpr double kLevelCap = 99.99;

// Takes up to 10 units from x; returns the amount taken.
inline float TakeUpTo10(float* x) {
  if (!(*x > 0.0f)) return 0.0f;
  if (*x > 10.0f) {
    *x = static_cast<float>(static_cast<ext_t>(*x) - 10);
    return 10.0f;
  }
  float old = *x;
  *x = 0.0f;
  return old;
}

// New level of a target receiving v * 0.1: the sum is formed at extended
// precision and rounded to float once, then capped.
inline float AddAndCap(float target, ext_t v) {
  ext_t sum = v * static_cast<ext_t>(0.1) + static_cast<ext_t>(target);
  float n = static_cast<float>(sum);
  if (static_cast<ext_t>(n) > static_cast<ext_t>(kLevelCap)) {
    return static_cast<float>(kLevelCap);
  }
  return n;
}

// The amount passed on by a rule with the given factor. The 3.33 product is
// rounded to float (it reaches the target as a float argument); the other
// factors are small and their products are exact, so they stay unrounded.
inline ext_t TransferValue(float amount, double factor, bool rounds_to_float) {
  ext_t v = static_cast<ext_t>(amount) * static_cast<ext_t>(factor);
  if (rounds_to_float) return static_cast<ext_t>(static_cast<float>(v));
  return v;
}

// One unit of a w or o action: +20, or 99 once the sum passes 99.
inline float RaiseControl(float level) {
  ext_t sum = static_cast<ext_t>(level) + 20;
  if (sum > 99) return 99.0f;
  return static_cast<float>(sum);
}

// The death rule: the feeds and every output but B add up to less than 1.
// The sum is formed at extended precision and compared unrounded, so a sum
// of exactly 1 is alive.
inline bool DeathSumBelow1(float feed1, float feed0, float a, float c, float f, float n, float p,
                           float t) {
  ext_t sum = static_cast<ext_t>(feed1) + feed0 + a + c + f + n + p + t;
  return sum < 1;
}

}  // namespace thistle

#endif  // THISTLE_MODEL_LEVEL_MATH_H_
