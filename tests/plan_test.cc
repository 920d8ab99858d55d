#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "model/thistle_state.h"
#include "plan/garden_plan_step.h"
#include "plan/garden_steps.h"
#include "tests/test_support.h"

namespace thistle {

namespace {

using thistle_test::CaptureOutput;
using thistle_test::SavedSettings;

bool IsZero(const GardenPlanStep_t& r) { return r.w == 0 && r.o == 0 && !r.s; }

std::string Describe(const GardenPlanStep_t& r) {
  return "(w" + std::to_string(r.w) + " o" + std::to_string(r.o) + " s" + std::to_string(r.s) + ")";
}

// Whole-record comparison: every step record (parking included) and every
// position.
void ExpectSamePlan(const Cgarden_steps& expected, const Cgarden_steps& actual) {
  for (int i = 0; i <= kParkingStep; ++i) {
    EXPECT_EQ(expected.step[i].w, actual.step[i].w) << "step " << i;
    EXPECT_EQ(expected.step[i].o, actual.step[i].o) << "step " << i;
    EXPECT_EQ(expected.step[i].s, actual.step[i].s) << "step " << i;
  }
  for (int k = 0; k < kMaxSearchLength; ++k) {
    EXPECT_EQ(expected.pos[k], actual.pos[k]) << "pos " << k;
  }
}

// Sequence invariants: each digit k sits on k..40, and every record that no
// digit (and not digit 0) sits on is zero.
::testing::AssertionResult Invariants(const Cgarden_steps& g, int length) {
  bool occupied[kParkingStep + 1] = {};
  occupied[0] = true;
  for (int k = 1; k < length; ++k) {
    if (g.pos[k] < k || g.pos[k] > kParkingStep) {
      return ::testing::AssertionFailure() << "digit " << k << " at " << g.pos[k];
    }
    occupied[g.pos[k]] = true;
  }
  for (int i = 0; i <= kParkingStep; ++i) {
    if (!occupied[i] && !IsZero(g.step[i])) {
      return ::testing::AssertionFailure()
             << "unoccupied record " << i << " is " << Describe(g.step[i]);
    }
  }
  return ::testing::AssertionSuccess();
}

// Saves and restores the globals the plan reads.
class PlanTest : public ::testing::Test {
 protected:
  static void SetSun(bool sun) {
    g_SunOpenLevel = sun ? 99 : 0;
    g_SunClosedLevel = sun ? 33 : 0;
  }

 private:
  SavedSettings saved_;
};

// ---------------------------------------------------------------- listing

TEST_F(PlanTest, Listing) {
  struct Set {
    int i, w, o;
    bool s;
  };
  struct Case {
    bool sun;
    std::vector<Set> sets;
    const char* listing;
  };
  const Case cases[] = {
      {false, {}, "t0:s0  "},
      {true, {}, "t0:s99  "},
      {true, {{0, 2, 1, true}}, "t0:w2o1s33  "},
      {true, {{12, 0, 0, true}, {30, 3, 0, true}}, "t0:s99  t12:s33  t30:w3s99  "},
      {true, {{0, 0, 0, true}, {5, 0, 0, true}}, "t0:s33  t5:s99  "},
      {false, {{7, 5, 4, false}, {39, 0, 3, false}}, "t0:s0  t7:w5o4  t39:o3  "},
      {false, {{0, 3, 5, false}}, "t0:w3o5s0  "},
      {true, {{20, 1, 0, false}}, "t0:s99  t20:w1  "},
      // The parking record is never listed.
      {true, {{kParkingStep, 3, 2, true}}, "t0:s99  "},
  };
  for (const Case& c : cases) {
    SetSun(c.sun);
    Cgarden_steps g;
    for (const Set& set : c.sets) g.step[set.i] = {set.w, set.o, set.s};
    EXPECT_EQ(CaptureOutput([&](FILE* f) { g.Print(f); }), c.listing);
  }
}

// ---------------------------------------------------------------- sequence

TEST_F(PlanTest, StepIncrementsAndWraps) {
  struct Case {
    bool sun;
    GardenPlanStep_t before, after;
    bool wrapped;
  };
  const Case cases[] = {
      {false, {0, 0, false}, {1, 0, false}, false},
      {false, {5, 2, false}, {0, 3, false}, false},
      {false, {5, 5, false}, {0, 0, false}, true},
      {false, {5, 5, true}, {0, 0, true}, true},  // s is not touched
      {true, {4, 5, false}, {5, 5, false}, false},
      {true, {5, 5, false}, {0, 0, true}, false},
      {true, {5, 5, true}, {0, 0, false}, true},
  };
  for (const Case& c : cases) {
    GardenPlanStep_t r = c.before;
    bool wrapped = c.sun ? Cgarden_steps::NextStepSun(&r) : Cgarden_steps::NextStepNoSun(&r);
    SCOPED_TRACE(Describe(c.before) + (c.sun ? " sun" : " no sun"));
    EXPECT_EQ(wrapped, c.wrapped);
    EXPECT_EQ(Describe(r), Describe(c.after));
  }
}

// Golden sequence lengths, with the invariants checked after every call and
// the plan back to all-zero records at the end.
TEST_F(PlanTest, SequenceLengths) {
  struct Case {
    int32_t length;
    bool sun;
    long calls;
  };
  const Case cases[] = {
      {1, false, 16},    {2, false, 576}, {3, false, 20736}, {1, true, 32}, {2, true, 2304},
      {3, true, 165888}, {0, false, 16},  {-3, false, 16},   {0, true, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("L " + std::to_string(c.length) + (c.sun ? " sun" : " no sun"));
    g_Search_Length = c.length;
    SetSun(c.sun);
    Cgarden_steps g;
    for (int i = 0; i <= kParkingStep; ++i) ASSERT_TRUE(IsZero(g.step[i]));
    for (int k = 0; k < kMaxSearchLength; ++k) ASSERT_EQ(g.pos[k], 40);
    long calls = 0;
    bool done = false;
    while (!done && calls < 10 * c.calls) {
      done = g.NextSeq_d();
      ++calls;
      ASSERT_TRUE(Invariants(g, c.length)) << "after call " << calls;
      if (!c.sun) {
        for (int i = 0; i <= kParkingStep; ++i) {
          ASSERT_FALSE(g.step[i].s) << "step " << i << " after call " << calls;
        }
      }
    }
    EXPECT_EQ(calls, c.calls);
    for (int i = 0; i <= kParkingStep; ++i) {
      EXPECT_TRUE(IsZero(g.step[i])) << "step " << i << " " << Describe(g.step[i]);
    }
  }
}

// The mode follows g_SunOpenLevel alone, whatever the closed level.
TEST_F(PlanTest, ModeFollowsTheOpenSunLevel) {
  struct Case {
    int32_t open, closed;
    long calls;
  };
  const Case cases[] = {{0, 33, 16}, {5, 0, 32}};
  for (const Case& c : cases) {
    g_Search_Length = 1;
    g_SunOpenLevel = c.open;
    g_SunClosedLevel = c.closed;
    Cgarden_steps g;
    long calls = 1;
    while (!g.NextSeq_d() && calls < 100) ++calls;
    EXPECT_EQ(calls, c.calls) << "open " << c.open << " closed " << c.closed;
    Cgarden_steps by;
    EXPECT_FALSE(by.NextSeqBy(c.calls - 1));
    EXPECT_TRUE(by.NextSeqBy(1));
  }
}

// Digit 0 walks w 0..3 fastest, then o 0..3, then (sun only) the toggle; the
// values with a 4 or 5 are never seen. Lengths 1 and below give only digit 0.
TEST_F(PlanTest, DigitZeroWalk) {
  for (bool sun : {false, true}) {
    for (int32_t length : {1, 0, -1}) {
      SCOPED_TRACE("L " + std::to_string(length) + (sun ? " sun" : " no sun"));
      g_Search_Length = length;
      SetSun(sun);
      Cgarden_steps g;
      const int cycle = sun ? 32 : 16;
      for (int i = 1; i < cycle; ++i) {
        ASSERT_FALSE(g.NextSeq_d()) << "call " << i;
        GardenPlanStep_t want{i % 4, i / 4 % 4, i >= 16};
        ASSERT_EQ(Describe(g.step[0]), Describe(want)) << "call " << i;
        ASSERT_TRUE(IsZero(g.step[kParkingStep]));
      }
      EXPECT_TRUE(g.NextSeq_d());
      EXPECT_TRUE(IsZero(g.step[0]));
      for (int k = 0; k < kMaxSearchLength; ++k) EXPECT_EQ(g.pos[k], 40);
    }
  }
}

// L = 2: digit 1 stays parked, so the season only ever sees step 0's 16
// values, 36 times over, while the parking record counts the rounds.
TEST_F(PlanTest, LengthTwoCountsOnTheParkingRecord) {
  g_Search_Length = 2;
  SetSun(false);
  Cgarden_steps g;
  for (int c = 1; c < 576; ++c) {
    ASSERT_FALSE(g.NextSeq_d()) << c;
    const int d0 = c % 16, d1 = c / 16;
    ASSERT_EQ(Describe(g.step[0]), Describe({d0 % 4, d0 / 4, false})) << c;
    ASSERT_EQ(Describe(g.step[kParkingStep]), Describe({d1 % 6, d1 / 6, false})) << c;
    for (int i = 1; i < kSeasonSteps; ++i) ASSERT_TRUE(IsZero(g.step[i])) << c;
    ASSERT_EQ(g.pos[1], 40);
  }
  EXPECT_TRUE(g.NextSeq_d());
  EXPECT_EQ(g.pos[1], 39);  // the last call moves it, without acting
}

// L = 3, no sun: digit 1 moves into the season at call 576, first acts at
// call 592, then moves one step earlier every 576 calls; the last call
// (16 * 36^2) moves it from step 5 to step 4 and ends the sequence.
TEST_F(PlanTest, LengthThreeDigitOneMovesBackThroughTheSeason) {
  g_Search_Length = 3;
  SetSun(false);
  Cgarden_steps g;
  const long last = 16L * 36 * 36;
  for (long c = 1; c < last; ++c) {
    ASSERT_FALSE(g.NextSeq_d()) << c;
    const int want_pos = c < 576 ? 40 : static_cast<int>(40 - c / 576);
    ASSERT_EQ(g.pos[1], want_pos) << c;
    if (c >= 576) {
      // Digit 1's value: carries since it last moved, in w-then-o order.
      const int v = static_cast<int>(c / 16 % 36);
      ASSERT_EQ(Describe(g.step[want_pos]), Describe({v % 6, v / 6, false})) << c;
      // Digit 2, parked, counts digit 1's moves.
      const int m = static_cast<int>(c / 576);
      ASSERT_EQ(Describe(g.step[kParkingStep]), Describe({m % 6, m / 6, false})) << c;
    }
    if (c == 591) {
      ASSERT_TRUE(IsZero(g.step[39]));
    }
    if (c == 592) {
      ASSERT_EQ(Describe(g.step[39]), Describe({1, 0, false}));
    }
  }
  ASSERT_EQ(g.pos[1], 5);
  EXPECT_TRUE(g.NextSeq_d());
  EXPECT_EQ(g.pos[1], 4);
  EXPECT_EQ(g.pos[2], 39);
  for (int i = 0; i <= kParkingStep; ++i) EXPECT_TRUE(IsZero(g.step[i])) << i;
}

// L = 4, no sun: digit 1 reaches step 1 and jumps back to just below digit 2
// in the same call (311040 = 540 moves of digit 1) that digit 2 moves down
// by one, so both land on step 25 and share its record.
TEST_F(PlanTest, DigitsShareAStepAfterAJump) {
  g_Search_Length = 4;
  SetSun(false);
  Cgarden_steps g;
  long c = 0;
  int prev1 = 40, prev2 = 40;
  while (!(g.pos[1] == g.pos[2] && g.pos[1] < 40)) {
    prev1 = g.pos[1];
    prev2 = g.pos[2];
    ASSERT_FALSE(g.NextSeq_d());
    ++c;
    ASSERT_LT(c, 16L * 36 * 36 * 36);
  }
  EXPECT_EQ(c, 311040);
  EXPECT_EQ(prev1, 1);
  EXPECT_EQ(prev2, 26);
  EXPECT_EQ(g.pos[1], 25);
  EXPECT_EQ(g.pos[2], 25);
  EXPECT_TRUE(IsZero(g.step[25]));

  // Carries from digit 0 now land on the shared record.
  for (int i = 0; i < 16; ++i) ASSERT_FALSE(g.NextSeq_d());
  EXPECT_EQ(Describe(g.step[25]), Describe({1, 0, false}));
  // When it wraps, digit 1 moves on and the carry into digit 2 finds the
  // same, now zero, record.
  for (int i = 16; i < 576; ++i) ASSERT_FALSE(g.NextSeq_d());
  EXPECT_EQ(g.pos[1], 24);
  EXPECT_EQ(g.pos[2], 25);
  EXPECT_EQ(Describe(g.step[25]), Describe({1, 0, false}));
  EXPECT_TRUE(IsZero(g.step[24]));
}

// NextSeqBy(n) against n single calls (stopping at the first true), over
// whole sequences, comparing the whole plan after every advance.
TEST_F(PlanTest, NextSeqByMatchesSingleCalls) {
  const unsigned seed = 20240611;
  std::printf("NextSeqBy check: std::mt19937 seed %u\n", seed);
  std::mt19937 rng(seed);
  // Short advances, and long ones that cross many cycles of the low digits.
  struct Strides {
    int32_t longest_length;
    int most;
  };
  // The longest cross whole cycles of digit 2 in the sun's order too.
  for (const Strides strides : {Strides{3, 100}, Strides{4, 30000}, Strides{4, 400000}})
    for (bool sun : {false, true}) {
      for (int32_t length = 1; length <= strides.longest_length; ++length) {
        std::uniform_int_distribution<int> stride(1, strides.most);
        SCOPED_TRACE("seed " + std::to_string(seed) + " L " + std::to_string(length) +
                     (sun ? " sun" : " no sun") + " strides up to " + std::to_string(strides.most));
        g_Search_Length = length;
        SetSun(sun);
        Cgarden_steps single, by;
        EXPECT_FALSE(by.NextSeqBy(0));
        ExpectSamePlan(single, by);
        bool done = false;
        long advances = 0;
        while (!done) {
          // A sequence is at most 32 * 72^3 calls long; stop a broken one.
          ASSERT_LT(advances, 32L * 72 * 72 * 72) << "sequence does not end";
          const int n = stride(rng);
          for (int i = 0; i < n && !done; ++i) done = single.NextSeq_d();
          ASSERT_EQ(by.NextSeqBy(n), done) << "advance " << advances;
          ++advances;
          ExpectSamePlan(single, by);
          if (::testing::Test::HasFailure()) return;
        }
      }
    }
}

TEST_F(PlanTest, NextSeqByWholeSequenceAtOnce) {
  for (bool sun : {false, true}) {
    g_Search_Length = 3;
    SetSun(sun);
    Cgarden_steps single, by;
    while (!single.NextSeq_d()) {
    }
    EXPECT_TRUE(by.NextSeqBy(1000000000));
    ExpectSamePlan(single, by);
  }
}

}  // namespace

}  // namespace thistle
