#include "fast/season_lanes.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "model/level_math.h"
#include "model/tick_rules.h"

#if defined(__x86_64__) && defined(__GNUC__)
#define THISTLE_LANE_KERNELS 1
#include <immintrin.h>
#else
#define THISTLE_LANE_KERNELS 0
#endif

namespace thistle {

#if THISTLE_LANE_KERNELS
// Each kernel is compiled for its own level only, in a function of its own
// target: the rest of the program stays at the build's baseline, and runs
// on any processor of the architecture.
// GCC and clang name a region's target each in their own pragma.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif
namespace avx2 {
#define THISTLE_LANE_COUNT 4
#include "fast/season_lanes_kernel.inc"
#undef THISTLE_LANE_COUNT
}  // namespace avx2
#if defined(__clang__)
#pragma clang attribute pop
#pragma clang attribute push(__attribute__((target("avx512f,avx512dq,avx2,fma"))), \
                             apply_to = function)
#else
#pragma GCC pop_options
#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq,avx2,fma")
#endif
namespace avx512 {
#define THISTLE_LANE_COUNT 8
#include "fast/season_lanes_kernel.inc"
#undef THISTLE_LANE_COUNT
}  // namespace avx512
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

LaneLevel_t SupportedLaneLevel(LaneLevel_t wanted) {
#if THISTLE_LANE_KERNELS
  __builtin_cpu_init();
  if (wanted >= kLanesAvx512 && __builtin_cpu_supports("avx512f") &&
      __builtin_cpu_supports("avx512dq")) {
    return kLanesAvx512;
  }
  if (wanted >= kLanesAvx2 && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
    return kLanesAvx2;
  }
#else
  (void)wanted;
#endif
  return kLanesScalar;
}

LaneLevel_t ChosenLaneLevel() {
  const char* wanted = getenv("THISTLE_LANES");
  LaneLevel_t level = kLanesAvx512;
  if (wanted != nullptr && strcmp(wanted, "scalar") == 0) level = kLanesScalar;
  if (wanted != nullptr && strcmp(wanted, "avx2") == 0) level = kLanesAvx2;
  return SupportedLaneLevel(level);
}

const char* LaneLevelName(LaneLevel_t level) {
  switch (level) {
    case kLanesAvx512: return "avx512";
    case kLanesAvx2: return "avx2";
    case kLanesScalar: break;
  }
  return "scalar";
}

int LaneWidth(LaneLevel_t level) { return level == kLanesAvx512 ? 8 : level == kLanesAvx2 ? 4 : 1; }

SeasonLanes::SeasonLanes(const FastSeason& season, LaneLevel_t level)
    : season_(season), level_(SupportedLaneLevel(level)) {
  tables_.enabled = season.enabled_;
  memcpy(tables_.third_products, season.third_products_, sizeof tables_.third_products);
  memcpy(tables_.third_tenths, season.third_tenths_, sizeof tables_.third_tenths);
}

// Out of line: it is rare, and in line its extended arithmetic would crowd
// the kernel's registers.
[[gnu::noinline, gnu::cold]] float SeasonLanes::SumExtended(float target, double v) {
  return AddAndCap(target, static_cast<ext_t>(v));
}

void SeasonLanes::Apply(Levels_t* s, const GardenPlanStep_t* act, int t) const {
  int still;
  season_.RunTicks(s, act, t, t, kTicksMiddle, &still);
}

void SeasonLanes::Finish(LaneRun_t* run, const GardenPlanStep_t* act, int t, int end,
                         LaneCounts_t* counts) const {
  run->stop = season_.RunTicks(&run->s, act, t, end, kTicksMiddle, &run->still);
  // The ticks it took: up to its death, the tick that changed nothing, or
  // the last before `end`.
  const int last = run->stop < 0 ? ~run->stop : run->still >= 0 ? run->still : end - 1;
  counts->scalar_ticks += last - t + 1;
}

void SeasonLanes::RunScalar(LaneRun_t* runs, int n, const GardenPlanStep_t* act, int t, int end,
                            LaneCounts_t* counts) const {
  counts->seasons += n;
  for (int i = 0; i < n; ++i) Finish(&runs[i], act, t, end, counts);
}

void SeasonLanes::Run(LaneRun_t* runs, int n, const GardenPlanStep_t* act, int t, int end,
                      LaneCounts_t* counts) const {
#if THISTLE_LANE_KERNELS
  if (t < end) {
    if (level_ == kLanesAvx512)
      return avx512::RunBatch(*this, tables_, runs, n, act, t, end, counts);
    if (level_ == kLanesAvx2) return avx2::RunBatch(*this, tables_, runs, n, act, t, end, counts);
  }
#endif
  RunScalar(runs, n, act, t, end, counts);
}

}  // namespace thistle
