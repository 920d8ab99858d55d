#ifndef THISTLE_FAST_SEASON_LANES_H_
#define THISTLE_FAST_SEASON_LANES_H_

#include <cstdint>

#include "fast/fast_season.h"
#include "fast/levels.h"
#include "plan/garden_steps.h"

namespace thistle {

// Runs of ticks of several seasons side by side in vector lanes: seasons
// that meet the same action at the same step and tick on to the same next
// action (a block's seasons from its second action on). Each lane holds one
// season's twelve levels as doubles (every float is exact as a double) and
// takes every rule with a mask, skipping a rule only when no lane fires it.
// Every sum is proven lane by lane to round to the float the extended
// arithmetic gives, as FastSeason's double sums are; a lane whose sum lies
// too near a float rounding midpoint takes the extended sum for that rule,
// and one whose death is not settled by one level alone the extended death
// sum. A lane that leaves (dies, holds still, or reaches the next action)
// takes the next season of the batch.

// The vector level, chosen once at start from the processor: AVX-512 (8
// lanes), AVX2 with FMA (4 lanes), or FastSeason's ticks one season at a
// time. THISTLE_LANES=scalar|avx2|avx512 asks for a level; one the
// processor lacks gives the best it has below it.
enum LaneLevel_t { kLanesScalar, kLanesAvx2, kLanesAvx512 };

// The best level this processor runs, at most `wanted`.
LaneLevel_t SupportedLaneLevel(LaneLevel_t wanted);
// SupportedLaneLevel of THISTLE_LANES (the highest when it is unset).
LaneLevel_t ChosenLaneLevel();
const char* LaneLevelName(LaneLevel_t level);
// Lanes at `level`: 8, 4 or 1.
int LaneWidth(LaneLevel_t level);

// What a batch cost, added up over batches.
struct LaneCounts_t {
  int64_t seasons = 0;       // runs started
  int64_t lane_ticks = 0;    // ticks grown in lanes, one a lane
  int64_t vector_ticks = 0;  // vector steps, each of LaneWidth lanes
  int64_t fallbacks = 0;     // lane ticks with a sum taken on the extended path
  int64_t scalar_ticks = 0;  // ticks of the scalar level
};

// One run of a batch: in, the state before the action; out, as
// FastSeason::RunTicks leaves it.
struct LaneRun_t {
  Levels_t s;
  int stop = 0;    // RunTicks' result: the next action's step, or ~step at death
  int still = -1;  // a step from which the state held still, or -1 (below)
};

class SeasonLanes {
 public:
  SeasonLanes(const FastSeason& season, LaneLevel_t level);

  LaneLevel_t level() const { return level_; }

  // As FastSeason::RunTicks(&runs[i].s, act, t, end) for each of the n
  // runs, leaving the same levels and stop. `still` is the step of a tick
  // that changed nothing where one is found (lanes compare every tick's
  // state with the one before it; the scalar ticks only in some phases),
  // so it may be earlier than RunTicks' own, never later.
  void Run(LaneRun_t* runs, int n, const GardenPlanStep_t* act, int t, int end,
           LaneCounts_t* counts) const;

  // The same on FastSeason's ticks, one season at a time.
  void RunScalar(LaneRun_t* runs, int n, const GardenPlanStep_t* act, int t, int end,
                 LaneCounts_t* counts) const;

  // The action `act` at step t applied to *s, with no tick (as RunTicks
  // from t to t): how a lane starts.
  void Apply(Levels_t* s, const GardenPlanStep_t* act, int t) const;
  // One run on FastSeason's ticks from step t (with `act` first, if any),
  // its ticks counted as scalar ones.
  void Finish(LaneRun_t* run, const GardenPlanStep_t* act, int t, int end,
              LaneCounts_t* counts) const;

  // AddAndCap(target, v) for a v exact as a double: the extended sum a lane
  // takes where its double sum is not proven.
  static float SumExtended(float target, double v);

  // What a lane kernel reads of the season: the rules not voided and the
  // 3.33 products and their tenths by whole amount.
  struct Tables_t {
    uint32_t enabled;
    float third_products[11];
    double third_tenths[11];
  };
  const Tables_t& tables() const { return tables_; }

 private:
  const FastSeason& season_;
  LaneLevel_t level_;
  Tables_t tables_;
};

}  // namespace thistle

#endif  // THISTLE_FAST_SEASON_LANES_H_
