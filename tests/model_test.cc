#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "model/thistle_state.h"
#include "plan/garden_plan_step.h"
#include "tests/test_support.h"

namespace thistle {

namespace {

using thistle_test::Bits;

using thistle_test::CaptureOutput;
using thistle_test::SavedSettings;

std::string Hex(float x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%a", x);
  return buf;
}

// Bit-for-bit float comparison with readable hex values on failure.
#define EXPECT_SAME_FLOAT(expected, actual) \
  EXPECT_EQ(Bits(expected), Bits(actual))   \
      << #actual << " is " << Hex(actual) << ", expected " << Hex(expected)

// The twelve levels in field order, for building and checking whole states.
struct Levels {
  float feed0, feed1, w, o, sun, A, B, C, F, N, P, T;
};

Cthistle_state Make(const Levels& l) {
  Cthistle_state s;
  s.feed0 = l.feed0;
  s.feed1 = l.feed1;
  s.w_level = l.w;
  s.o_level = l.o;
  s.sun_level = l.sun;
  s.A = l.A;
  s.B = l.B;
  s.C = l.C;
  s.F = l.F;
  s.N = l.N;
  s.P = l.P;
  s.T = l.T;
  return s;
}

void ExpectLevels(const Levels& e, const Cthistle_state& s) {
  EXPECT_TRUE(thistle_test::SameLevels(s, Make(e)));
}

const float kCap = static_cast<float>(99.99);  // 0x1.8ff5c2p+6
// 10 units through a 3.33 rule: (float)(10 * 3.33) * 0.1, which is 3.33f.
const float k333 = 0x1.aa3d7p+1f;

// Saves and restores every global the model reads or writes.
class ModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int32_t& v : DailyVoids) v = 1;
    std::memset(g_hashtable, 0, sizeof g_hashtable);
    g_SunOpenLevel = 0;
    g_SunClosedLevel = 0;
  }

 private:
  SavedSettings saved_;
};

// ---------------------------------------------------------------- state

TEST_F(ModelTest, ResetTakesTheCurrentOpenSunLevelConstructionNoGlobal) {
  g_SunOpenLevel = 99;
  g_SunClosedLevel = 33;
  // Construction is the reset of the program's start (sun 0), or at the
  // level given, whatever the globals hold.
  Cthistle_state built;
  ExpectLevels({50, 50, 50, 50, 0, 0, 0, 0, 0, 0, 0, 0}, built);
  EXPECT_EQ(built.rule_index, 0);
  ExpectLevels({50, 50, 50, 50, 33, 0, 0, 0, 0, 0, 0, 0}, Cthistle_state(33));
  built.Reset();
  ExpectLevels({50, 50, 50, 50, 99, 0, 0, 0, 0, 0, 0, 0}, built);

  Cthistle_state s = Make({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  s.rule_index = 17;
  g_SunOpenLevel = 0;
  s.Reset();
  ExpectLevels({50, 50, 50, 50, 0, 0, 0, 0, 0, 0, 0, 0}, s);
  EXPECT_EQ(s.rule_index, 0);
  EXPECT_EQ(s.LevelValue(), 200);
}

TEST_F(ModelTest, LevelCodeSymbolAndHashClassAtTheirBoundaries) {
  struct Case {
    float x;
    int code;
    const char* symbol;
    int hash;
  };
  const Case cases[] = {
      {0.0f, 0, "-", 0},
      {std::nextafter(0.5f, 0.0f), 0, "-", 0},
      {0.5f, 0, "-", 1},
      {22.0f, 0, "-", 1},
      {std::nextafter(22.0f, 99.0f), 2, "~", 2},
      {22.5f, 2, "~", 2},
      {std::nextafter(80.0f, 0.0f), 2, "~", 2},
      {80.0f, 3, "+", 3},
      {kCap, 3, "+", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Hex(c.x));
    EXPECT_EQ(Cthistle_state::val_to_bit(c.x), c.code);
    EXPECT_EQ(CaptureOutput([&](FILE* f) { Cthistle_state::PrintLvl(c.x, f); }), c.symbol);
    EXPECT_EQ(Cthistle_state::HashLevel(c.x), c.hash);
  }
}

TEST_F(ModelTest, KeyAndPatternOfOutputLevels) {
  struct Case {
    std::array<float, 7> out;  // A B C F N P T
    int key;
    const char* pattern;
  };
  const float x = kCap;
  const Case cases[] = {
      {{x, x, x, x, x, x, x}, 381, "A+B+C+F+N+P+T+  "},
      {{22, 22, 22, 22, 22, 22, 22}, 0, "A-B-C-F-N-P-T-  "},
      {{85, 0, 40, 0, 0, 0, 0}, 224, "A+B-C~F-N-P-T-  "},
      {{0, 90, 0, 0, 0, 0, 0}, 96, "A-B+C-F-N-P-T-  "},
      // Multiplier 2: these two patterns share key 12.
      {{0, 0, 0, 0, 80, 0, 0}, 12, "A-B-C-F-N+P-T-  "},
      {{0, 0, 0, 0, 30, 30, 0}, 12, "A-B-C-F-N~P~T-  "},
      {{0, 0, 0, 0, 0, 0, 80}, 3, "A-B-C-F-N-P-T+  "},
  };
  for (const Case& c : cases) {
    Cthistle_state s;
    s.A = c.out[0];
    s.B = c.out[1];
    s.C = c.out[2];
    s.F = c.out[3];
    s.N = c.out[4];
    s.P = c.out[5];
    s.T = c.out[6];
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(s.Value(), c.key);
    EXPECT_EQ(CaptureOutput([&](FILE* f) { s.Print(f); }), c.pattern);
  }
}

TEST_F(ModelTest, DeathSumLeavesOutBAndControlsAndIsNotRoundedToFloat) {
  struct Case {
    const char* name;
    Levels l;
    bool dead;
  };
  const Case cases[] = {
      {"all zero", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
      {"B and controls do not count", {0, 0, 99, 99, 99, 0, 90, 0, 0, 0, 0, 0}, true},
      {"sum exactly 1 is alive", {0.5f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.5f, 0}, false},
      {"each counted level", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, false},
      {"A counts", {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, false},
      {"C, F, N count", {0, 0, 0, 0, 0, 0, 0, 0.25f, 0.25f, 0.5f, 0, 0}, false},
      {"feed1 counts", {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
      // In float this sum rounds (to even) up to 1; unrounded it is below 1.
      {"just below 1", {0x1.fffffep-1f, 0x1p-25f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Make(c.l).isDead(), c.dead) << c.name;
  }
}

TEST_F(ModelTest, DeadPlantWithHighBStillMatchesOncePerKey) {
  Cthistle_state s = Make({0, 0, 0, 0, 0, 0, 90, 0, 0, 0, 0, 0});
  EXPECT_TRUE(s.isDead());
  EXPECT_TRUE(s.isMatch());
  EXPECT_EQ(g_hashtable[96], 1);
  EXPECT_FALSE(s.isMatch()) << "the same key is reported once";

  // A~B+ and A+C~ both have an output >= 80 and share key 224.
  Cthistle_state first = Make({0, 0, 0, 0, 0, 30, 85, 0, 0, 0, 0, 0});
  Cthistle_state second = Make({0, 0, 0, 0, 0, 85, 0, 30, 0, 0, 0, 0});
  ASSERT_EQ(first.Value(), 224);
  ASSERT_EQ(second.Value(), 224);
  EXPECT_TRUE(first.isMatch());
  EXPECT_FALSE(second.isMatch());
}

TEST_F(ModelTest, NoOutputAt80IsNeverAMatchAndLeavesTheTableAlone) {
  const float below = std::nextafter(80.0f, 0.0f);
  Cthistle_state s = Make({99, 99, 99, 99, 99, below, below, below, below, below, below, below});
  EXPECT_FALSE(s.isMatch());
  EXPECT_FALSE(s.isMatch());
  for (int k = 0; k < 16384; ++k) ASSERT_EQ(g_hashtable[k], 0) << k;
}

// ---------------------------------------------------------------- tick

TEST_F(ModelTest, SubtractTakesUpToTen) {
  struct Case {
    float before, after, taken;
  };
  const Case cases[] = {
      {10, 0, 10}, {10.5f, 0.5f, 10}, {0.3f, 0, 0.3f}, {25, 15, 10}, {0, 0, 0}, {-2, -2, 0},
  };
  for (const Case& c : cases) {
    float x = c.before;
    float taken = Cthistle_state::subtract_up_to_10(&x);
    SCOPED_TRACE(Hex(c.before));
    EXPECT_SAME_FLOAT(c.after, x);
    EXPECT_SAME_FLOAT(c.taken, taken);
  }
}

TEST_F(ModelTest, AddAmountRoundsOnceAndCaps) {
  struct Case {
    float target, v, after;
  };
  const Case cases[] = {
      {0, 25, 2.5f},
      {99, 200, kCap},  // not 119
      {std::nextafter(80.0f, 0.0f), 200, kCap},
      {79.5f, 200, 99.5f},
      {kCap, 0, kCap},
      // The sum lies just above a float midpoint; rounded once it goes up.
      {std::nextafter(61.5f, 99.0f), 25, std::nextafter(64.0f, 99.0f)},
  };
  for (const Case& c : cases) {
    float t = c.target;
    SCOPED_TRACE(Hex(c.target) + " + " + Hex(c.v));
    EXPECT_SAME_FLOAT(c.v, Cthistle_state::add_amount(&t, c.v));
    EXPECT_SAME_FLOAT(c.after, t);
  }
}

TEST_F(ModelTest, TickCases) {
  struct Case {
    const char* name;
    Levels start;
    std::vector<int> voided;
    Levels end;
  };
  const float above615 = std::nextafter(61.5f, 99.0f);
  const Case cases[] = {
      {"first tick from reset: rules 0, 1, 5, 23, 24 move material",
       {50, 50, 50, 50, 0, 0, 0, 0, 0, 0, 0, 0},
       {},
       {40, 30, 40, 40, 0, 0, 2.5f, 0, 0, 0, 0, 0}},
      {"B just above 61.5 ends just above 64, not at 64",
       {50, 50, 50, 50, 0, 0, above615, 0, 0, 0, 0, 0},
       {},
       {40, 30, 40, 40, 0, 0, std::nextafter(64.0f, 99.0f), 0, 0, 0, 0, 0}},
      {"chain 2 -> 9 -> 18 carries 3.33 from A through C into P",
       {50, 50, 90, 30, 99, 0, 0, 0, 0, 0, 0, 0},
       {},
       {30, 30, 80, 20, 99, 0, 0, 0, 2.5f, 0, k333, 0}},
      {"the same chain with rule 2 voided",
       {50, 50, 90, 30, 99, 0, 0, 0, 0, 0, 0, 0},
       {2},
       {40, 30, 80, 20, 99, 0, 0, 0, 2.5f, 0, 0, 0}},
      {"the chain stops where rule 9 is voided",
       {50, 50, 90, 30, 99, 0, 0, 0, 0, 0, 0, 0},
       {9},
       {30, 30, 80, 20, 99, k333, 0, 0, 2.5f, 0, 0, 0}},
      // 3 units through rule 2: the 3.33 product is rounded to float before
      // the add (unrounded, A would end at 0x1.ff7ceep-1).
      {"the 3.33 product is rounded to float",
       {13, 0, 90, 50, 50, 0, 0, 0, 0, 0, 0, 0},
       {},
       {0, 0, 80, 40, 50, 0x1.ff7cecp-1f, 0, 0, 0, 0, 0, 0}},
      {"A 99 under no sun feeds N (rule 14) and T (rule 20)",
       {0, 0, 50, 30, 0, 99, 0, 0, 0, 0, 0, 0},
       {},
       {0, 0, 40, 20, 0, 79, 0, 0, 0, 20, 0, 10}},
      {"an output at 99 receiving 20 is capped",
       {0, 0, 60, 50, 0, 20, 0, 0, 0, 99, 0, 0},
       {},
       {0, 0, 50, 40, 0, 0, 0, 0, 0, kCap, 0, 10}},
      {"every transfer voided: only the four decays run",
       {50, 50, 90, 30, 99, 10, 10, 10, 10, 10, 10, 10},
       {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22},
       {40, 40, 80, 20, 99, 10, 10, 10, 10, 10, 10, 10}},
      // Sun 99 opens rules 4, 9, 11, 18 and closes 5, 14, 20; with w 60 and
      // o 50 no other transfer fires. F -> A (20), A -> C (10), C -> P (10).
      {"sun 99 rules",
       {0, 50, 60, 50, 99, 0, 0, 0, 10, 0, 0, 0},
       {},
       {0, 30, 50, 40, 99, 10, 0, 0, 2.5f, 0, 10, 0}},
      // Sun 33: rule 20 only of the sun rules (A -> T).
      {"sun 33 rules",
       {0, 50, 60, 50, 33, 10, 0, 0, 10, 0, 0, 0},
       {},
       {0, 40, 50, 40, 33, 0, 0, 0, 10, 0, 0, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int32_t& v : DailyVoids) v = 1;
    for (int r : c.voided) DailyVoids[r] = 0;
    Cthistle_state s = Make(c.start);
    s.rule_index = 3;
    s.Step40();
    ExpectLevels(c.end, s);
    EXPECT_EQ(s.rule_index, 25);
  }
}

// Each transfer rule on its own (all other transfers voided): at its
// threshold it does not fire; one float step past it, it takes 10 from its
// source and gives amount * factor * 0.1 to its target; voided it does not
// fire. The table is written out here so that a wrong entry in the rule table
// shows up.
TEST_F(ModelTest, EachTransferRuleFiresOnlyStrictlyPastItsThreshold) {
  using Field = float Cthistle_state::*;
  struct Rule {
    int rule;
    Field control;
    bool greater;
    float threshold;
    Field source;
    Field target;
    float gain;  // received for 10 units taken
  };
  using S = Cthistle_state;
  const Rule rules[] = {
      {2, &S::w_level, true, 79, &S::feed0, &S::A, k333},
      {3, &S::o_level, false, 49, &S::C, &S::A, 5},
      {4, &S::sun_level, true, 69, &S::F, &S::A, 20},
      {5, &S::sun_level, false, 20, &S::feed1, &S::B, 2.5f},
      {6, &S::w_level, false, 29, &S::A, &S::B, 20},
      {7, &S::o_level, true, 89, &S::P, &S::B, 10},
      {8, &S::o_level, true, 69, &S::feed1, &S::C, k333},
      {9, &S::sun_level, true, 79, &S::A, &S::C, 10},
      {10, &S::w_level, false, 39, &S::T, &S::C, 20},
      {11, &S::sun_level, true, 69, &S::feed1, &S::F, 2.5f},
      {12, &S::w_level, false, 59, &S::N, &S::F, 30},
      {13, &S::o_level, false, 49, &S::T, &S::F, 20},
      {14, &S::sun_level, false, 20, &S::A, &S::N, 20},
      {15, &S::w_level, true, 69, &S::P, &S::N, 5},
      {16, &S::o_level, false, 39, &S::T, &S::N, 10},
      {17, &S::w_level, false, 39, &S::feed0, &S::P, k333},
      {18, &S::sun_level, true, 59, &S::C, &S::P, 10},
      {19, &S::o_level, true, 79, &S::F, &S::P, 20},
      {20, &S::sun_level, false, 40, &S::A, &S::T, 10},
      {21, &S::o_level, false, 49, &S::C, &S::T, 20},
      {22, &S::w_level, false, 49, &S::N, &S::T, 5},
  };
  enum Probe { kAt, kPast, kPastVoided };
  for (const Rule& r : rules) {
    for (Probe probe : {kAt, kPast, kPastVoided}) {
      SCOPED_TRACE("rule " + std::to_string(r.rule) + " probe " + std::to_string(probe));
      for (int32_t& v : DailyVoids) v = 0;
      // The four decays stay on, as they always are in a run.
      DailyVoids[0] = DailyVoids[1] = DailyVoids[23] = DailyVoids[24] = 1;
      if (probe != kPastVoided) DailyVoids[r.rule] = 1;

      Cthistle_state s = Make({0, 0, 50, 50, 50, 0, 0, 0, 0, 0, 0, 0});
      const bool feed = r.source == &S::feed0 || r.source == &S::feed1;
      // A feed first decays by 10, so it starts with 10 more.
      s.*r.source = feed ? 20.0f : 10.0f;
      const float past = std::nextafter(r.threshold, r.greater ? 1000.0f : -1000.0f);
      s.*r.control = probe == kAt ? r.threshold : past;

      Cthistle_state expected = s;
      expected.w_level = expected.w_level - 10;
      expected.o_level = expected.o_level - 10;
      if (feed) expected.*r.source = 10;
      if (probe == kPast) {
        expected.*r.source = 0;
        expected.*r.target = r.gain;
      }
      s.Step40();
      ExpectLevels(
          {expected.feed0, expected.feed1, expected.w_level, expected.o_level, expected.sun_level,
           expected.A, expected.B, expected.C, expected.F, expected.N, expected.P, expected.T},
          s);
    }
  }
}

// ---------------------------------------------------------------- actions

TEST_F(ModelTest, ActionsRaiseControlsWithAPerUnitCap) {
  struct Case {
    float w, o;
    int32_t dw, doo;
    float w_after, o_after;
  };
  const Case cases[] = {
      {50, 50, 0, 1, 50, 70},     {50, 50, 0, 2, 50, 90}, {50, 50, 0, 3, 50, 99},
      {40, 50, 5, 0, 99, 50},     {79, 79, 1, 1, 99, 99}, {80, 0, 1, 5, 99, 99},
      {50.5f, 0, 2, 0, 90.5f, 0}, {0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    Cthistle_state s = Make({50, 50, c.w, c.o, 0, 0, 0, 0, 0, 0, 0, 0});
    GardenPlanStep_t step{c.dw, c.doo, false};
    s.Update1(&step);
    SCOPED_TRACE(Hex(c.w) + " w" + std::to_string(c.dw) + " " + Hex(c.o) + " o" +
                 std::to_string(c.doo));
    ExpectLevels({50, 50, c.w_after, c.o_after, 0, 0, 0, 0, 0, 0, 0, 0}, s);
  }
}

TEST_F(ModelTest, SunToggleComparesWithTheOpenLevelOnly) {
  const GardenPlanStep_t toggle{0, 0, true};
  const GardenPlanStep_t none{0, 0, false};

  g_SunOpenLevel = 99;
  g_SunClosedLevel = 33;
  Cthistle_state s;
  s.Reset();
  s.Update1(&none);
  EXPECT_SAME_FLOAT(99.0f, s.sun_level);
  s.Update1(&toggle);
  EXPECT_SAME_FLOAT(33.0f, s.sun_level);
  s.Update1(&toggle);
  EXPECT_SAME_FLOAT(99.0f, s.sun_level);
  s.sun_level = 50;  // neither level: a toggle opens the sun
  s.Update1(&toggle);
  EXPECT_SAME_FLOAT(99.0f, s.sun_level);
  EXPECT_SAME_FLOAT(50.0f, s.feed0);  // no top-up of the feeds
  EXPECT_SAME_FLOAT(50.0f, s.feed1);

  g_SunOpenLevel = 0;
  g_SunClosedLevel = 0;
  s.Reset();
  for (int i = 0; i < 3; ++i) {
    s.Update1(&toggle);
    EXPECT_SAME_FLOAT(0.0f, s.sun_level);
  }
}

// ---------------------------------------------------------------- precision

// The add-and-cap step and the 3.33 product as they come out with double
// intermediates, to show that the fixtures below tell the two apart.
float DoubleAddAndCap(float target, double v) {
  float n = static_cast<float>(v * 0.1 + static_cast<double>(target));
  return static_cast<double>(n) > 99.99 ? static_cast<float>(99.99) : n;
}
float DoubleProduct333(float amount) {
  return static_cast<float>(static_cast<double>(amount) * 3.33);
}

// Found by a throwaway search (std::mt19937, seed 20240611) that ran sparse
// random states through Step40 and through a double-intermediate copy of it.
// Only rule 12 moves material: N 4.17... -> F, v = N * 30 unrounded; the
// v * 0.1 rounding differs between the two precisions.
TEST_F(ModelTest, ExtendedPrecisionTickDiffersFromDoubleOnUnroundedProduct) {
  const float n = 0x1.0af376p+2f;
  Cthistle_state s = Make({0, 0, 0, 20, 99, 0, 0, 0, 0, n, 0, 0});
  s.Step40();
  const float f = 0x1.906d32p+3f;
  ExpectLevels({0, 0, 0, 10, 99, 0, 0, 0, f, 0, 0, 0}, s);
  const float with_double = DoubleAddAndCap(0, static_cast<double>(n) * 30);
  EXPECT_SAME_FLOAT(0x1.906d3p+3f, with_double);
  EXPECT_NE(Bits(f), Bits(with_double));
}

// The chain tick with feed0 11.2012...: 1.2012... units pass rule 2, whose
// 3.33 product rounds differently via double; A, C and P carry the bits on.
TEST_F(ModelTest, ExtendedPrecisionTickDiffersFromDoubleOn333Product) {
  const float feed0 = 0x1.6670d2p+3f;
  Cthistle_state s = Make({feed0, 50, 90, 30, 99, 0, 0, 0, 0, 0, 0, 0});
  s.Step40();
  const float p = 0x1.999fcap-2f;
  ExpectLevels({0, 30, 80, 20, 99, 0, 0, 0, 2.5f, 0, p, 0}, s);

  const float amount = feed0 - 10;  // exact
  EXPECT_SAME_FLOAT(0x1.0003dep+2f,
                    static_cast<float>(static_cast<ext_t>(amount) * static_cast<ext_t>(3.33)));
  EXPECT_SAME_FLOAT(0x1.0003dcp+2f, DoubleProduct333(amount));
  float a = DoubleAddAndCap(0, DoubleProduct333(amount));
  float c = DoubleAddAndCap(0, static_cast<double>(a) * 10);
  float p_double = DoubleAddAndCap(0, static_cast<double>(c) * 10);
  EXPECT_SAME_FLOAT(0x1.999fc6p-2f, p_double);
  EXPECT_NE(Bits(p), Bits(p_double));
}

// Single add-and-cap steps where the double sum lands exactly on a float
// midpoint (and rounds to even) while the extended sum lies just above it.
TEST_F(ModelTest, AddAmountDiffersFromDoubleAtFloatMidpoints) {
  struct Case {
    float target, v, extended, via_double;
  };
  const Case cases[] = {
      {std::nextafter(61.5f, 99.0f), 25, 0x1.000002p+6f, 64.0f},
      {0x1.f2e34ap+5f, 100, 0x1.2171a6p+6f, 0x1.2171a4p+6f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Hex(c.target));
    float t = c.target;
    Cthistle_state::add_amount(&t, c.v);
    EXPECT_SAME_FLOAT(c.extended, t);
    EXPECT_SAME_FLOAT(c.via_double, DoubleAddAndCap(c.target, c.v));
  }
}

}  // namespace

}  // namespace thistle
