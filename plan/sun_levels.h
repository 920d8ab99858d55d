#ifndef THISTLE_PLAN_SUN_LEVELS_H_
#define THISTLE_PLAN_SUN_LEVELS_H_

#include <cstdint>

namespace thistle {

// The two sun levels of a pass: while the sun is open and while it is
// closed. A season starts open; each toggle switches.
struct SunLevels_t {
  int32_t open;
  int32_t closed;
};

// One pass of the search: its header name and its two sun levels.
struct PassSpec_t {
  const char* name;
  int32_t open_level;
  int32_t closed_level;

  constexpr SunLevels_t sun() const { return {open_level, closed_level}; }
};

constexpr int kPassCount = 2;

// The passes in the order the search makes them, numbered 1 and 2.
constexpr PassSpec_t kPasses[kPassCount] = {
    {"No Sun", 0, 0},
    {"Sun High", 99, 33},
};

// The pass numbered `pass` (1 or 2).
constexpr const PassSpec_t& Pass(int pass) { return kPasses[pass - 1]; }

}  // namespace thistle

#endif  // THISTLE_PLAN_SUN_LEVELS_H_
