// Growing one plan through a season and reporting it: death ends the season,
// the levels match a step-by-step replay to the bit, and each result key
// prints one line.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/evaluate.h"
#include "fast/levels.h"
#include "model/precision.h"
#include "model/thistle_state.h"
#include "plan/garden_steps.h"
#include "search/settings.h"
#include "tests/test_support.h"
#include "view/plan_parse.h"
#include "view/result_formats.h"

namespace thistle {

namespace {

using thistle_test::Bits;
using thistle_test::SameLevels;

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

// The plant after each tick of the season the globals give, as GrowSeason
// grows it: at[i] after step i's tick, up to the death step.
std::vector<Cthistle_state> Ticks(const Cgarden_steps& plan) {
  std::vector<Cthistle_state> at;
  Cthistle_state plant;
  GrowSeason(SeasonSettings_t::FromGlobals(), plan, &plant,
             [&at](int, const Cthistle_state& p) { at.push_back(p); });
  return at;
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
  const Cthistle_state at4 = Ticks(plan)[4];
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
  const std::vector<Cthistle_state> at = Ticks(plan);
  ASSERT_EQ(at.size(), 6u);  // no tick after the death step's
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(at[i].isDead()) << "step " << i;
  const Cthistle_state& at_death = at[5];
  ASSERT_TRUE(at_death.isDead());
  // The levels after tick 5, as known: w 10, o 30 and B 8.33 left.
  Cthistle_state known;
  known.feed0 = known.feed1 = known.sun_level = 0;
  known.w_level = 0x1.4p+3f;
  known.o_level = 0x1.ep+4f;
  known.B = 0x1.0a8f5cp+3f;
  EXPECT_TRUE(SameLevels(at_death, known));

  Cthistle_state plant;
  EXPECT_EQ(GrowSeason(plan, &plant), 5);
  EXPECT_TRUE(SameLevels(plant, at_death));

  std::string printed;
  EXPECT_FALSE(Evaluate(plan, &printed));
  EXPECT_TRUE(SameLevels(thistle_state, at_death));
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

// Seasons whose ends are known to the bit (rule switches, pass, plan, death
// step, the twelve levels), grown with their settings as values and, for
// EvaluatePlan's path, from the globals.
struct KnownSeason {
  std::vector<int> voided;  // transfer rules voided
  const char* plan;         // the listing; its t0 sun level names the pass
  int death;
  Levels_t levels;  // feed0 feed1 w o sun A B C F N P T at the end
};

TEST_F(EvaluateTest, KnownSeasons) {
  const std::vector<int> sun_rules = {4, 9, 11, 18, 20};
  const std::vector<int> mixed = {3, 8, 13, 17, 21};
  const float kCap = 0x1.8ff5c2p+6f;  // 99.99
  const KnownSeason cases[] = {
      {{}, "t0:w1o1s0", kSurvived, {0, 0, 0, 0, 0, 0, kCap, 0x1.4p+3f, kCap, 0, 0, 0x1.4p+4f}},
      {{},
       "t0:w3s0  t20:w5o5",
       kSurvived,
       {0, 0, 0, 0, 0, 0, 0x1.4p+2f, 0, 0x1.8fae14p+5f, 0, 0x1.4p+4f, 0}},
      {{},
       "t0:w2o3s33  t38:w4s99",
       kSurvived,
       {0, 0, 0x1.ep+5f, 0, 0x1.8cp+6f, 0x1.9p+4f, kCap, 0, 0x1.67f5c2p+6f, 0x1.ep+3f, 0x1.4p+3f,
        0}},
      {sun_rules,
       "t0:o1s99  t10:o3s33  t25:w2",
       kSurvived,
       {0, 0, 0, 0, 0x1.08p+5f, 0, 0x1.aa3d7p+1f, 0, 0, 0, 0x1.aa3d7p+1f, 0}},
      {{},
       "t0:w1o2s0  t31:o1  t39:w1o3",
       5,
       {0, 0, 0x1.4p+3f, 0x1.ep+4f, 0, 0, 0x1.0a8f5cp+3f, 0, 0, 0, 0, 0}},
      {{},
       "t0:w4o1s99  t3:w4o5s33  t11:o2s99  t19:w2o2  t20:w3o4  t31:o5s33  t35:o5s99  t37:w1o4",
       35,
       {0, 0, 0, 0x1.64p+6f, 0x1.8cp+6f, 0, kCap, 0, 0, 0, 0, 0}},
      {mixed,
       "t0:w5o4s0  t12:w2o5",
       kSurvived,
       {0, 0, 0, 0, 0, 0, 0x1.4p+2f, 0, 0x1.3f5c28p+4f, 0, 0x1.4p+5f, 0}},
      {mixed,
       "t0:s33  t5:o2s99  t17:w4s33  t30:o5",
       4,
       {0, 0, 0, 0, 0x1.08p+5f, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const KnownSeason& c : cases) {
    SCOPED_TRACE(c.plan);
    ShownPlan_t shown;
    ASSERT_TRUE(ParseShownPlan(c.plan, &shown).ok());
    RunSettings_t run = thistle_test::SettingsOf({"", 22, 4, 0});
    for (int r : c.voided) run.voids[r] = 0;
    const PassSettings_t pass(run, shown.pass);
    Cthistle_state want;
    StoreLevels(c.levels, &want);

    Cthistle_state plant;
    EXPECT_EQ(GrowSeason(pass.season, shown.plan, &plant), c.death);
    EXPECT_TRUE(SameLevels(plant, want));

    memcpy(DailyVoids, pass.season.voids, sizeof DailyVoids);
    SetSun(pass.season.sun_open, pass.season.sun_closed);
    std::string printed;
    Evaluate(shown.plan, &printed);
    EXPECT_TRUE(SameLevels(thistle_state, want));
  }
}

}  // namespace

}  // namespace thistle
