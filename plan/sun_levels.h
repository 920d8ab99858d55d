#ifndef THISTLE_PLAN_SUN_LEVELS_H_
#define THISTLE_PLAN_SUN_LEVELS_H_

#include <cstdint>

// Sun level while the sun is open and while it is closed. A season starts
// open; each toggle switches. The search sets them for each of its passes,
// on its own thread, while no worker runs (workers get them as values).
extern int32_t g_SunOpenLevel;
extern int32_t g_SunClosedLevel;

// One pass of the search: its header name and its two sun levels.
struct PassSpec_t {
  const char* name;
  int32_t open_level;
  int32_t closed_level;
};

constexpr int kPassCount = 2;

// The passes in the order the search makes them, numbered 1 and 2.
constexpr PassSpec_t kPasses[kPassCount] = {
    {"No Sun", 0, 0},
    {"Sun High", 99, 33},
};

// The pass numbered `pass` (1 or 2).
constexpr const PassSpec_t& Pass(int pass) { return kPasses[pass - 1]; }

#endif  // THISTLE_PLAN_SUN_LEVELS_H_
