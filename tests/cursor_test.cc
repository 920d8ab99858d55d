// The cursor's quick step (StepCursorActs) against the plain one
// (StepCursor, with the digits' step mask worked out afresh after each
// step): the same cursor and the same mask, step after step, through
// digit 0's wraps, digit 1's wraps and the parking record, for strides
// below, at and above digit 0's cycle and up to those that wrap digit 1
// by themselves, keeping the plan's first digits as Grow takes them
// (PlanDigits_t). And the match key (MatchKey), the search loop's other
// question of every evaluation, against ReachesMatchLevel and Value.
#include <gtest/gtest.h>

#include <cmath>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include "fast/fast_season.h"
#include "search/cursor.h"
#include "search/known_keys.h"
#include "search/settings.h"

namespace thistle {

namespace {

struct WalkCase_t {
  int pass;           // 1: no sun (digit 0 cycles through 16), 2: sun (32)
  int32_t digits;     // sequence digits
  int32_t roughness;  // the largest stride
};

TEST(CursorStep, QuickStepWalksAsThePlainOne) {
  const unsigned seed = 20261223;
  std::printf("cursor walk: std::mt19937 seed %u\n", seed);
  std::mt19937 rng(seed);
  const WalkCase_t cases[] = {
      {1, 1, 3},  {1, 2, 5},  {1, 3, 15}, {1, 3, 16}, {1, 4, 22},  {2, 1, 7},    {2, 2, 22},
      {2, 3, 31}, {2, 3, 32}, {2, 4, 22}, {2, 5, 90}, {1, 3, 600}, {2, 4, 2400}, {1, 0, 22},
  };
  for (const WalkCase_t& w : cases) {
    RunSettings_t run{};
    for (int32_t& v : run.voids) v = 1;
    run.roughness = w.roughness;
    run.length = w.digits - 1;
    const PassSettings_t settings(run, w.pass);
    // From the start of the pass, and from two places far into it.
    for (uint64_t skip : {uint64_t{0}, uint64_t{4321}, uint64_t{250000}}) {
      SCOPED_TRACE("pass " + std::to_string(w.pass) + " digits " + std::to_string(w.digits) +
                   " roughness " + std::to_string(w.roughness) + " after " + std::to_string(skip) +
                   " evaluations, seed " + std::to_string(seed));
      Cursor_t plain;
      for (int32_t& p : plain.plan.pos) p = kParkingStep;
      SkipCursor(&plain, skip, settings);
      Cursor_t quick = plain;
      uint64_t acts = FastSeason::DigitSteps(quick.plan, w.digits);
      PlanDigits_t digits;
      // Now and then a new result, which starts the stride over.
      std::uniform_int_distribution<int> draw(0, 39);
      for (int n = 0; n < 20000 && !plain.done; ++n) {
        const bool is_new = draw(rng) == 0;
        StepCursor(&plain, is_new, settings);
        StepCursorActs(&quick, is_new, settings, &acts, &digits);
        ASSERT_TRUE(quick == plain) << "step " << n;
        ASSERT_EQ(acts, FastSeason::DigitSteps(plain.plan, w.digits)) << "step " << n;
        // The digits kept are those of the plan stepped to, as Grow takes them.
        const PlanDigits_t fresh = w.pass == 2 ? DigitsOf<true>(plain.plan, w.digits, acts)
                                               : DigitsOf<false>(plain.plan, w.digits, acts);
        ASSERT_EQ(digits.zero, fresh.zero) << "step " << n;
        ASSERT_EQ(digits.one, fresh.one) << "step " << n;
        ASSERT_EQ(digits.at, fresh.at) << "step " << n;
        ASSERT_EQ(digits.after, fresh.after) << "step " << n;
      }
    }
  }
}

// Every output at each level around the codes' bounds, with the sun at a
// level that would match (its lane must not count) and at 0.
TEST(MatchKey, AsReachesMatchLevelAndValue) {
  const float levels[] = {0,  22,    std::nextafter(22.0f, 99.0f), std::nextafter(80.0f, 0.0f),
                          80, 99.99f};
  constexpr int kValues = sizeof levels / sizeof levels[0];
  int matches = 0;
  for (const float sun : {99.0f, 0.0f}) {
    for (int code = 0; code < 279936; ++code) {  // kValues^7
      Cthistle_state plant(0);
      plant.sun_level = sun;
      float* outputs[] = {&plant.A, &plant.B, &plant.C, &plant.F, &plant.N, &plant.P, &plant.T};
      int rest = code;
      for (float* out : outputs) {
        *out = levels[rest % kValues];
        rest /= kValues;
      }
      const int want = plant.ReachesMatchLevel() ? plant.Value() : -1;
      ASSERT_EQ(MatchKey(plant), want) << "levels number " << code << ", sun " << sun;
      matches += want >= 0;
    }
  }
  EXPECT_GT(matches, 0);
}

}  // namespace

}  // namespace thistle
