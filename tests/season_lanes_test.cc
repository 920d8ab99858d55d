// Seasons side by side in vector lanes against FastSeason's own ticks, one
// season at a time: the same levels to the bit and the same stop, at every
// vector level this processor runs (THISTLE_LANES forces the lower ones),
// on batches of real seasons from their second action on and on states
// whose sums fall on and next to float rounding midpoints. Each case says
// which levels ran and how many lanes fell back to the scalar ticks.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "fast/fast_season.h"
#include "fast/levels.h"
#include "fast/season_lanes.h"
#include "model/season.h"
#include "model/thistle_state.h"
#include "plan/garden_steps.h"

namespace thistle {
namespace {

SeasonSettings_t Settings(bool sun, uint32_t voided) {
  SeasonSettings_t s;
  for (int r = 0; r < kRuleCount; ++r) s.voids[r] = ((voided >> r) & 1u) != 0 ? 0 : 1;
  s.sun_open = sun ? 99 : 0;
  s.sun_closed = sun ? 33 : 0;
  return s;
}

// Runs `batch` in lanes at every level this processor has and on the
// scalar ticks; each lane's levels, stop and still must agree with the
// scalar run's (a lane may see the state hold still sooner, never later).
// Returns the counts of the highest level run.
LaneCounts_t ExpectSameAsScalar(const FastSeason& season, const std::vector<LaneRun_t>& batch,
                                const GardenPlanStep_t* act, int t, int end) {
  const SeasonLanes scalar(season, kLanesScalar);
  std::vector<LaneRun_t> want = batch;
  LaneCounts_t unused;
  scalar.RunScalar(want.data(), static_cast<int>(want.size()), act, t, end, &unused);
  LaneCounts_t top;
  for (const LaneLevel_t level : {kLanesScalar, kLanesAvx2, kLanesAvx512}) {
    if (level > ChosenLaneLevel()) continue;
    SCOPED_TRACE(LaneLevelName(level));
    const SeasonLanes lanes(season, level);
    std::vector<LaneRun_t> got = batch;
    LaneCounts_t counts;
    lanes.Run(got.data(), static_cast<int>(got.size()), act, t, end, &counts);
    EXPECT_EQ(counts.seasons, static_cast<int64_t>(batch.size()));
    for (size_t i = 0; i < batch.size(); ++i) {
      SCOPED_TRACE("run " + std::to_string(i) + " from step " + std::to_string(t));
      EXPECT_EQ(got[i].stop, want[i].stop);
      EXPECT_TRUE(SameBits(got[i].s, want[i].s));
      if (want[i].still >= 0) {
        EXPECT_GE(got[i].still, t);
        EXPECT_LE(got[i].still, want[i].still);
      }
    }
    top = counts;
  }
  return top;
}

void PrintLevelsRun(const char* what, const LaneCounts_t& counts) {
  std::string ran;
  for (const LaneLevel_t level : {kLanesScalar, kLanesAvx2, kLanesAvx512}) {
    ran += level <= ChosenLaneLevel() ? " " : " (not ";
    ran += LaneLevelName(level);
    if (SupportedLaneLevel(level) != level) ran += ": this processor lacks it)";
    else if (level > ChosenLaneLevel()) ran += ": THISTLE_LANES)";
  }
  printf(
      "%s: levels run:%s; highest: %lld runs, %lld lane ticks in %lld vector steps, %lld "
      "of them (%.2f %%) with a sum on the extended path\n",
      what, ran.c_str(), static_cast<long long>(counts.seasons),
      static_cast<long long>(counts.lane_ticks), static_cast<long long>(counts.vector_ticks),
      static_cast<long long>(counts.fallbacks),
      counts.lane_ticks > 0
          ? 100.0 * static_cast<double>(counts.fallbacks) / static_cast<double>(counts.lane_ticks)
          : 0.0);
}

// Batches as a block's seasons make them: plans that differ in step 0 and
// the first later action, all meeting the same second action at the same
// step and ticking on to the same third one.
TEST(SeasonLanesTest, BatchesOfRealSeasonsMatchTheScalarTicks) {
  const unsigned seed = 20261231;
  SCOPED_TRACE("seed " + std::to_string(seed));
  printf("seed %u\n", seed);
  std::mt19937 rng(seed);
  LaneCounts_t total;
  for (int setting = 0; setting < 8; ++setting) {
    const bool sun = setting % 2 == 1;
    // All rules, or some of the gated ones voided (and once a decay).
    uint32_t voided = 0;
    if (setting >= 4) {
      for (int r = 2; r <= 22; ++r) voided |= (rng() % 4 == 0 ? 1u : 0u) << r;
    }
    if (setting == 7) voided |= 1u << 23;
    const SeasonSettings_t settings = Settings(sun, voided);
    const FastSeason season(settings);
    for (int b = 0; b < 40; ++b) {
      const int second = 2 + static_cast<int>(rng() % 30);
      const int end = std::min(kSeasonSteps, second + 1 + static_cast<int>(rng() % 25));
      const GardenPlanStep_t act{static_cast<int32_t>(rng() % 6), static_cast<int32_t>(rng() % 6),
                                 sun && rng() % 2 == 0};
      std::vector<LaneRun_t> batch;
      for (int n = 0; n < 37; ++n) {
        Cgarden_steps plan;
        plan.step[0] = {static_cast<int32_t>(rng() % 4), static_cast<int32_t>(rng() % 4),
                        sun && rng() % 2 == 0};
        plan.step[1 + rng() % (second - 1)] = {static_cast<int32_t>(rng() % 6),
                                               static_cast<int32_t>(rng() % 6), sun && rng() % 2};
        Cthistle_state plant;
        LaneRun_t run;
        const int death = GrowSeason(settings, plan, &plant, [&](int i, const Cthistle_state& p) {
          if (i == second - 1) run.s = LevelsOf(p);
        });
        // Seasons that died before the second action are not run.
        if (death == kSurvived || death >= second) batch.push_back(run);
      }
      const LaneCounts_t counts = ExpectSameAsScalar(season, batch, &act, second, end);
      total.seasons += counts.seasons;
      total.fallbacks += counts.fallbacks;
      total.lane_ticks += counts.lane_ticks;
      total.vector_ticks += counts.vector_ticks;
    }
  }
  PrintLevelsRun("real seasons", total);
  // The lanes must do the work, not hand it to the extended sums.
  if (ChosenLaneLevel() != kLanesScalar) {
    EXPECT_GT(total.vector_ticks, 0);
    EXPECT_LT(total.fallbacks * 10, total.lane_ticks);
  }
}

// N passing x to F through rule 12 (w below 59, factor 30: the tenth is
// 3x, exact in double), with F at f: the exact sum f + 3x lies on a float
// rounding midpoint, or 16 or 32 units of the double's last place from
// one, on both sides. On the midpoint the extended sum is a little above
// it (v * 0.1 with the double 0.1 is a little more than v / 10), so where
// ties go to the even neighbour below, the double sum alone rounds the
// other way. Sums the lanes cannot prove must take the extended path;
// those they can must not.
TEST(SeasonLanesTest, SumsOnAndNextToFloatMidpointsMatchTheScalarTicks) {
  struct Case_t {
    float f;
    float x;
    bool extended;
  };
  const float u = 0x1p-23f;
  const Case_t cases[] = {
      {0.0f, 1.0f + 3 * u, true},      // on the midpoint; the tie goes down, the sum up
      {0.0f, 1.0f + u, true},          // on it; both go up
      {0x1p-47f, 1.0f + u, true},      // 16 units above
      {0x1p-46f, 1.0f + u, false},     // 32 above
      {0x1.fffffep-24f, 1.0f, true},   // 16 below
      {0x1.fffffcp-24f, 1.0f, false},  // 32 below
      {50.0f, 9.5f, false},            // far from one
      {0.0f, 0x1p-140f, true},         // a subnormal sum
  };
  const FastSeason season(Settings(false, 0));
  LaneCounts_t total;
  for (const Case_t& c : cases) {
    SCOPED_TRACE("f " + std::to_string(c.f) + " x " + std::to_string(c.x));
    LaneRun_t run;
    run.s = Levels_t{};  // w and o at 0, no sun
    run.s.v[kF] = c.f;
    run.s.v[kN] = c.x;
    run.s.v[kB] = 5;
    // The case among ordinary lanes, so that it shares a vector with them.
    std::vector<LaneRun_t> batch(3, LaneRun_t{});
    for (LaneRun_t& other : batch) {
      other.s = run.s;
      other.s.v[kF] = 2.0f;
      other.s.v[kN] = 3.0f;
    }
    batch.insert(batch.begin() + 1, run);
    const LaneCounts_t counts = ExpectSameAsScalar(season, batch, nullptr, 5, 12);
    if (ChosenLaneLevel() != kLanesScalar) {
      EXPECT_EQ(counts.fallbacks, c.extended ? 1 : 0);
    }
    total.seasons += counts.seasons;
    total.fallbacks += counts.fallbacks;
    total.lane_ticks += counts.lane_ticks;
    total.vector_ticks += counts.vector_ticks;
  }
  PrintLevelsRun("sums at midpoints", total);
}

}  // namespace
}  // namespace thistle
