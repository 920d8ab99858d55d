// Growing one plan through a season and reporting it: death ends the season,
// the levels match a step-by-step replay to the bit, and each result key
// prints one line.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "driver/evaluate.h"
#include "model/precision.h"
#include "model/thistle_state.h"
#include "plan/garden_steps.h"
#include "tests/test_support.h"

namespace {

using thistle_test::CaptureOutput;
using thistle_test::SavedSettings;

struct Action {
  int step;
  int32_t w;
  int32_t o;
  bool s;
};

Cgarden_steps Plan(const std::vector<Action>& actions) {
  Cgarden_steps plan;
  for (const Action& a : actions) plan.step[a.step] = GardenPlanStep_t{a.w, a.o, a.s};
  return plan;
}

uint32_t Bits(float x) {
  uint32_t b;
  memcpy(&b, &x, sizeof b);
  return b;
}

// Every level of two plants, compared to the bit.
void ExpectSameLevels(const Cthistle_state& got, const Cthistle_state& want) {
  const char* names[] = {"feed0", "feed1", "w_level", "o_level", "sun_level", "A",
                         "B",     "C",     "F",       "N",       "P",         "T"};
  const float g[] = {got.feed0, got.feed1, got.w_level, got.o_level, got.sun_level, got.A,
                     got.B,     got.C,     got.F,       got.N,       got.P,         got.T};
  const float w[] = {want.feed0, want.feed1, want.w_level, want.o_level, want.sun_level, want.A,
                     want.B,     want.C,     want.F,       want.N,       want.P,         want.T};
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(Bits(g[i]), Bits(w[i])) << names[i] << ": " << g[i] << " vs " << w[i];
  }
}

// Steps 0..last applied one by one, as the season is defined.
Cthistle_state Replay(const Cgarden_steps& plan, int last) {
  Cthistle_state plant;
  plant.Reset();
  for (int i = 0; i <= last; ++i) {
    plant.Update1(&plan.step[i]);
    plant.Step40();
  }
  return plant;
}

// Saves and restores every global an evaluation reads or writes.
class EvaluateTest : public testing::Test {
 protected:
  void SetUp() override {
    memset(g_hashtable, 0, sizeof g_hashtable);
    for (int32_t& v : DailyVoids) v = 1;
    SetSun(0, 0);
  }
  static void SetSun(int32_t open, int32_t closed) {
    g_SunOpenLevel = open;
    g_SunClosedLevel = closed;
  }

  // Runs EvaluatePlan on `plan`; returns whether it was new, `printed` gets
  // the output.
  static bool Evaluate(const Cgarden_steps& plan, std::string* printed) {
    garden_steps = plan;
    bool is_new = false;
    *printed = CaptureOutput([&](FILE* out) { is_new = EvaluatePlan(out); });
    return is_new;
  }

  SavedSettings saved_;
};

// 10 units of feed0 through rule 17: the 3.33 product is rounded to float,
// then added at extended precision.
float SeventeenOnTop(float p) {
  float v = static_cast<float>(static_cast<ext_t>(10) * static_cast<ext_t>(3.33));
  return static_cast<float>(static_cast<ext_t>(v) * static_cast<ext_t>(0.1) +
                            static_cast<ext_t>(p));
}

TEST_F(EvaluateTest, ZeroPlanWithoutSunEndsWithBAndPOnly) {
  Cgarden_steps plan;
  Cthistle_state plant;
  ASSERT_EQ(GrowSeason(plan, &plant), kSurvived);
  EXPECT_EQ(plant.B, 5.0f);
  EXPECT_EQ(Bits(plant.P), Bits(SeventeenOnTop(0)));
  for (float level : {plant.feed0, plant.feed1, plant.w_level, plant.o_level, plant.sun_level,
                      plant.A, plant.C, plant.F, plant.N, plant.T}) {
    EXPECT_EQ(Bits(level), Bits(0.0f));
  }
  // Feeds and action-driven controls run dry by step 4.
  Cthistle_state at4 = Replay(plan, 4);
  for (float level : {at4.feed0, at4.feed1, at4.w_level, at4.o_level}) {
    EXPECT_EQ(level, 0.0f);
  }
  std::string printed;
  EXPECT_FALSE(Evaluate(plan, &printed));
  EXPECT_EQ(printed, "");
}

TEST_F(EvaluateTest, ZeroPlanWithHighSunEndsWithPOnly) {
  SetSun(99, 33);
  Cgarden_steps plan;
  Cthistle_state plant;
  ASSERT_EQ(GrowSeason(plan, &plant), kSurvived);
  // Twice 5 carried from feed1 through F, A and C; once rule 17.
  EXPECT_EQ(Bits(plant.P), Bits(SeventeenOnTop(10)));
  for (float level : {plant.A, plant.B, plant.C, plant.F, plant.N, plant.T}) {
    EXPECT_EQ(Bits(level), Bits(0.0f));
  }
  EXPECT_EQ(plant.sun_level, 99.0f);
  std::string printed;
  EXPECT_FALSE(Evaluate(plan, &printed));
  EXPECT_EQ(printed, "");
}

TEST_F(EvaluateTest, DeathSkipsTheRestOfTheSeason) {
  // Dies after the tick of step 5; steps 31 and 39 would raise the controls.
  Cgarden_steps plan = Plan({{0, 1, 2, false}, {31, 0, 1, false}, {39, 1, 3, false}});
  for (int i = 0; i < 5; ++i) ASSERT_FALSE(Replay(plan, i).isDead()) << "step " << i;
  Cthistle_state at_death = Replay(plan, 5);
  ASSERT_TRUE(at_death.isDead());

  Cthistle_state plant;
  EXPECT_EQ(GrowSeason(plan, &plant), 5);
  ExpectSameLevels(plant, at_death);
  // Growing on would have left different levels.
  Cthistle_state full = Replay(plan, 39);
  EXPECT_NE(Bits(full.o_level), Bits(at_death.o_level));

  std::string printed;
  EXPECT_FALSE(Evaluate(plan, &printed));
  ExpectSameLevels(thistle_state, at_death);
}

TEST_F(EvaluateTest, DeadPlantWithHighBStillReportsWholePlan) {
  SetSun(99, 33);
  Cgarden_steps plan = Plan({{0, 4, 1, false},
                             {3, 4, 5, true},
                             {11, 0, 2, true},
                             {19, 2, 2, false},
                             {20, 3, 4, false},
                             {31, 0, 5, true},
                             {35, 0, 5, true},
                             {37, 1, 4, false}});
  Cthistle_state plant;
  ASSERT_EQ(GrowSeason(plan, &plant), 35);
  EXPECT_GE(plant.B, 80.0f);
  std::string printed;
  EXPECT_TRUE(Evaluate(plan, &printed));
  EXPECT_EQ(printed,
            "A-B+C-F-N-P-T-   t0:w4o1s99  t3:w4o5s33  t11:o2s99  t19:w2o2  t20:w3o4  "
            "t31:o5s33  t35:o5s99  t37:w1o4  \n");
}

TEST_F(EvaluateTest, EachResultKeyPrintsOnce) {
  Cgarden_steps plan = Plan({{0, 1, 1, false}});
  std::string printed;
  ASSERT_TRUE(Evaluate(plan, &printed));
  EXPECT_EQ(printed, "A-B+C-F+N-P-T-   t0:w1o1s0  \n");
  constexpr int kKey = 32 * 3 + 8 * 3;  // B and F at "+"
  EXPECT_NE(g_hashtable[kKey], 0);

  EXPECT_FALSE(Evaluate(plan, &printed));
  EXPECT_EQ(printed, "");
  // The table is consulted by key, whichever pass or pattern set it.
  memset(g_hashtable, 0, sizeof g_hashtable);
  g_hashtable[kKey] = 1;
  EXPECT_FALSE(Evaluate(plan, &printed));
  EXPECT_EQ(printed, "");
  // A result below 80 everywhere marks nothing.
  memset(g_hashtable, 0, sizeof g_hashtable);
  EXPECT_FALSE(Evaluate(Cgarden_steps(), &printed));
  for (unsigned char entry : g_hashtable) ASSERT_EQ(entry, 0);
}

TEST_F(EvaluateTest, ResultLineForm) {
  SetSun(0, 0);
  Cthistle_state plant;
  plant.A = 85;
  plant.C = 40;
  Cgarden_steps plan = Plan({{37, 1, 0, false}, {38, 0, 2, false}});
  EXPECT_EQ(CaptureOutput([&](FILE* out) {
              PrintResultLine(plant, plan, {0, 0}, out);
            }),
            "A+B-C~F-N-P-T-   t0:s0  t37:w1  t38:o2  \n");
}

TEST_F(EvaluateTest, LevelsMatchStepByStepReplay) {
  const uint32_t seed = 20261222;
  std::mt19937 rng(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  int deaths = 0;
  for (int n = 0; n < 400; ++n) {
    bool sun = n % 2 == 1;
    SetSun(sun ? 99 : 0, sun ? 33 : 0);
    for (int r = 2; r <= 22; ++r) DailyVoids[r] = rng() % 4 != 0;
    Cgarden_steps plan;
    for (int k = 0, count = 1 + rng() % 6; k < count; ++k) {
      GardenPlanStep_t& step = plan.step[k == 0 ? 0 : rng() % kSeasonSteps];
      step = GardenPlanStep_t{static_cast<int32_t>(rng() % 6), static_cast<int32_t>(rng() % 6),
                              sun && rng() % 2 == 1};
    }
    int last = 39;
    for (int i = 0; i < 40; ++i) {
      if (Replay(plan, i).isDead()) {
        last = i;
        break;
      }
    }
    deaths += last < 39;
    Cthistle_state want = Replay(plan, last);

    std::string printed;
    Evaluate(plan, &printed);
    SCOPED_TRACE("plan " + std::to_string(n));
    ExpectSameLevels(thistle_state, want);
    if (HasFailure()) return;
  }
  // The sample must include seasons cut short.
  EXPECT_GT(deaths, 10);
}

}  // namespace
