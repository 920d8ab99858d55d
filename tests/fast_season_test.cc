// The fast season against the straightforward one: same levels to the bit and
// the same step of death, on seeded random plans, rule voids and sun settings.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "driver/evaluate.h"
#include "fast/fast_season.h"
#include "fast/levels.h"
#include "fast/zeroed_memory.h"
#include "model/level_math.h"
#include "model/thistle_state.h"
#include "plan/garden_steps.h"
#include "tests/test_support.h"

namespace thistle {

namespace {

// Saves and restores the settings a season reads.
class FastSeasonTest : public ::testing::Test {
 private:
  thistle_test::SavedSettings saved_;
};

using thistle_test::SameLevels;

TEST_F(FastSeasonTest, MatchesStraightforwardSeasonOnRandomPlans) {
  const unsigned seed = 20261222;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  int deaths = 0, matches = 0;
  for (int setting = 0; setting < 40; ++setting) {
    // Voids: all enabled, or each rule voided with some probability.
    int void_share = setting % 4;  // 0: none, else ~1 in (8 / share)
    for (int r = 2; r <= 22; ++r)
      DailyVoids[r] = (void_share != 0 && rng() % 8 < unsigned(void_share)) ? 0 : 1;
    // No setup voids the four decays, but the seasons must not rely on it.
    for (int r : {0, 1, 23, 24}) DailyVoids[r] = (setting % 5 == 4 && rng() % 2 == 0) ? 0 : 1;
    bool sun = setting % 2 == 1;
    g_SunOpenLevel = sun ? 99 : 0;
    g_SunClosedLevel = sun ? 33 : 0;
    FastSeason fast(SeasonSettings_t::FromGlobals());
    for (int n = 0; n < 500; ++n) {
      Cgarden_steps plan;
      // Mostly sequence-like plans (few active steps), some dense ones, and
      // step-0 values beyond the sequence's range.
      int actions = n % 10 == 0 ? 40 : static_cast<int>(rng() % 5);
      int top = n % 7 == 0 ? 6 : 4;
      plan.step[0] = {int32_t(rng() % top), int32_t(rng() % top), sun && rng() % 2 == 1};
      for (int a = 0; a < actions; ++a) {
        int t = 1 + static_cast<int>(rng() % 39);
        plan.step[t] = {int32_t(rng() % 6), int32_t(rng() % 6), sun && rng() % 3 == 0};
      }
      Cthistle_state want, got;
      int want_death = GrowSeason(plan, &want);
      int got_death = fast.Grow(plan, &got);
      ASSERT_EQ(want_death, got_death) << "setting " << setting << " plan " << n;
      ASSERT_TRUE(SameLevels(want, got)) << "setting " << setting << " plan " << n;
      deaths += want_death != kSurvived;
      matches += (want.A >= 80 || want.B >= 80 || want.C >= 80 || want.F >= 80 || want.N >= 80 ||
                  want.P >= 80 || want.T >= 80);
    }
  }
  // The mix must reach the interesting paths, or it proves little.
  EXPECT_GT(deaths, 100);
  EXPECT_GT(matches, 100);
}

// t0:w0o1 then t1:w1o0 leaves, from tick 17 on, a state that each tick
// brings back (C and T trade 10 and 20, B and F full): the season may go
// straight to the next action from there. Another action at any later step
// must still act, and a season without one must end in that state.
TEST_F(FastSeasonTest, StateThatTicksBringBackGoesOnToTheNextAction) {
  for (const bool sun : {false, true}) {
    SCOPED_TRACE(sun ? "sun" : "no sun");
    g_SunOpenLevel = sun ? 99 : 0;
    g_SunClosedLevel = sun ? 33 : 0;
    Cgarden_steps base;
    base.step[0] = {0, 1, sun};  // with the sun closed at 33 from step 0
    base.step[1] = {1, 0, false};
    // The fixture's premise, on the straightforward season: ticks 18 and 19
    // leave the state as they found it, and material still moves.
    Cthistle_state plant(g_SunOpenLevel);
    Cthistle_state after[20];
    for (int t = 0; t < 20; ++t) {
      plant.Update1(&base.step[t]);
      plant.Step40();
      after[t] = plant;
    }
    ASSERT_TRUE(SameLevels(after[17], after[18]) && SameLevels(after[18], after[19]));
    ASSERT_EQ(after[19].C, 10.0f);
    ASSERT_EQ(after[19].T, 20.0f);
    ASSERT_EQ(after[19].B, static_cast<float>(kLevelCap));

    FastSeason fast(SeasonSettings_t::FromGlobals());
    std::unique_ptr<SeasonMemo> memo(new SeasonMemo(SeasonMemo::kMostSlots));
    std::unique_ptr<LeadTable> leads(new LeadTable());
    std::vector<Cgarden_steps> plans = {base};
    for (int t = 2; t < kSeasonSteps; ++t) {
      for (const GardenPlanStep_t& act :
           {GardenPlanStep_t{1, 0, false}, GardenPlanStep_t{0, 3, sun},
            GardenPlanStep_t{5, 5, false}}) {
        Cgarden_steps plan = base;
        plan.step[t] = act;
        plans.push_back(plan);
      }
    }
    for (const Cgarden_steps& plan : plans) {
      Cthistle_state want, got, got_memo;
      const int want_death = GrowSeason(plan, &want);
      ASSERT_EQ(want_death, fast.Grow(plan, &got));
      ASSERT_TRUE(SameLevels(want, got));
      // Twice, the second time from the memo and the lead table.
      for (int pass = 0; pass < 2; ++pass) {
        ASSERT_EQ(want_death, fast.Grow(plan, FastSeason::ActingSteps(plan, ~uint64_t{0}),
                                        &got_memo, memo.get(), leads.get()));
        ASSERT_TRUE(SameLevels(want, got_memo));
      }
    }
    Cthistle_state end;
    fast.Grow(base, &end);
    EXPECT_TRUE(SameLevels(after[19], end));
  }
}

// A run from the second later action that holds still gives the state
// before the third action wherever that action is, at least its ticks on:
// seasons that differ only in the third action's step and record go on from
// the lead table's run. Each season is checked against the straightforward
// one, and each run the table serves against the straightforward state just
// before the third action.
TEST_F(FastSeasonTest, RunsFromTheSecondActionServeLaterThirdActions) {
  for (const bool sun : {false, true}) {
    SCOPED_TRACE(sun ? "sun" : "no sun");
    g_SunOpenLevel = sun ? 99 : 0;
    g_SunClosedLevel = sun ? 33 : 0;
    FastSeason fast(SeasonSettings_t::FromGlobals());
    std::unique_ptr<SeasonMemo> memo(new SeasonMemo(SeasonMemo::kMostSlots));
    std::unique_ptr<LeadTable> leads(new LeadTable());
    int served = 0;
    for (const int first : {1, 3}) {
      for (const GardenPlanStep_t& r1 :
           {GardenPlanStep_t{1, 0, false}, GardenPlanStep_t{0, 3, sun}}) {
        for (const int second : {6, 12}) {
          for (const GardenPlanStep_t& r2 :
               {GardenPlanStep_t{1, 0, sun}, GardenPlanStep_t{2, 5, false},
                GardenPlanStep_t{0, 1, false}}) {
            // Latest first: a run kept at a long gap is then asked at
            // shorter ones, down to fewer ticks than it holds still after.
            for (int third = kSeasonSteps - 1; third > second; --third) {
              for (const GardenPlanStep_t& r3 :
                   {GardenPlanStep_t{1, 0, false}, GardenPlanStep_t{5, 5, sun}}) {
                Cgarden_steps plan;
                plan.step[0] = {1, 1, false};
                plan.step[first] = r1;
                plan.step[second] = r2;
                plan.step[third] = r3;
                Cthistle_state want, got;
                const int want_death = GrowSeason(plan, &want);
                ASSERT_EQ(want_death, fast.Grow(plan, FastSeason::ActingSteps(plan, ~uint64_t{0}),
                                                &got, memo.get(), leads.get()))
                    << first << " " << second << " " << third;
                ASSERT_TRUE(SameLevels(want, got)) << first << " " << second << " " << third;
                // What the table now holds for this run, at this gap.
                Levels_t at_lead, held;
                int death, number;
                if (!leads->Find(LeadTable::Slot(plan, first, second), &at_lead, &death, &number) ||
                    !leads->FindRun(number, LeadTable::RunRecord(r2), third - second, &held)) {
                  continue;
                }
                ++served;
                Cthistle_state before(g_SunOpenLevel);
                for (int t = 0; t < third; ++t) {
                  before.Update1(&plan.step[t]);
                  before.Step40();
                }
                Cthistle_state from_table;
                StoreLevels(held, &from_table);
                ASSERT_TRUE(SameLevels(before, from_table))
                    << first << " " << second << " " << third;
              }
            }
          }
        }
      }
    }
    // The family must reach runs that hold still, or it proves little.
    EXPECT_GT(served, 200);
  }
}

// Sequence plans revisit states often, which is what the memo and the lead
// table feed on: walk stretches of the sequence and compare every season
// with both in use, the table roomy or so small that it fills up at once.
// Each stretch is walked twice, the second time with every lead known.
TEST_F(FastSeasonTest, MemoAndLeadsGiveTheSameSeasonsAlongTheSequence) {
  struct Case {
    bool sun;
    int32_t length;
    int64_t skip;  // sequence position where the stretch starts
    int64_t stride;
    bool void_some;
    int lead_states;  // room of the lead table
  };
  const int roomy = LeadTable::kMostStates;
  const Case cases[] = {
      {false, 5, 0, 22, false, roomy},     {false, 5, 3000000, 7, false, roomy},
      {true, 5, 0, 22, false, roomy},      {true, 5, 400000000, 13, false, roomy},
      {true, 4, 1000000, 22, true, roomy}, {false, 4, 5000, 1, true, roomy},
      {true, 4, 2000000, 3, false, 16},
  };
  int evaluations = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("sun " + std::to_string(c.sun) + " skip " + std::to_string(c.skip));
    g_SunOpenLevel = c.sun ? 99 : 0;
    g_SunClosedLevel = c.sun ? 33 : 0;
    g_Search_Length = c.length;
    for (int r = 2; r <= 22; ++r) DailyVoids[r] = (c.void_some && r % 5 == 0) ? 0 : 1;
    FastSeason fast(SeasonSettings_t::FromGlobals());
    std::unique_ptr<SeasonMemo> memo(new SeasonMemo(SeasonMemo::kMostSlots));
    std::unique_ptr<LeadTable> leads(new LeadTable(c.lead_states));
    std::vector<std::pair<int, Cthistle_state>> wanted;  // from the first walk
    for (int walk = 0; walk < 2; ++walk) {
      Cgarden_steps plan;
      plan.NextSeqBy(c.skip);
      for (size_t n = 0; n < 20000; ++n) {
        if (walk == 0) {
          Cthistle_state want;
          int want_death = GrowSeason(plan, &want);
          wanted.emplace_back(want_death, want);
        }
        Cthistle_state got;
        int got_death = fast.Grow(plan, FastSeason::DigitSteps(plan, g_Search_Length), &got,
                                  memo.get(), leads.get());
        ASSERT_EQ(wanted[n].first, got_death) << "walk " << walk << " evaluation " << n;
        ASSERT_TRUE(SameLevels(wanted[n].second, got)) << "walk " << walk << " evaluation " << n;
        ++evaluations;
        if (plan.NextSeqBy(c.stride)) break;
      }
    }
  }
  EXPECT_GT(evaluations, 100000);
}

// The memo keys a state at the second later action by the lead table's
// number for it. A memo that goes on with another table, which numbers the
// same states otherwise (here: it has seen other plans first), must not
// take the first table's numbers for the second's.
TEST_F(FastSeasonTest, MemoGoingOnWithAnotherLeadTableForgetsItsNumbers) {
  g_SunOpenLevel = 99;
  g_SunClosedLevel = 33;
  g_Search_Length = 5;
  for (int r = 2; r <= 22; ++r) DailyVoids[r] = 1;
  FastSeason fast(SeasonSettings_t::FromGlobals());
  std::unique_ptr<SeasonMemo> memo(new SeasonMemo(SeasonMemo::kMostSlots));
  auto walk = [&](int64_t skip, LeadTable* leads, SeasonMemo* with, bool check) {
    Cgarden_steps plan;
    plan.NextSeqBy(skip);
    for (int n = 0; n < 20000; ++n) {
      Cthistle_state got;
      const int got_death = fast.Grow(plan, FastSeason::DigitSteps(plan, g_Search_Length), &got,
                                      with, leads);
      if (check) {
        Cthistle_state want;
        ASSERT_EQ(GrowSeason(plan, &want), got_death) << "evaluation " << n;
        ASSERT_TRUE(SameLevels(want, got)) << "evaluation " << n;
      }
      if (plan.NextSeqBy(22)) break;
    }
  };
  LeadTable first;
  walk(1000000, &first, memo.get(), true);
  // The second table numbers the ends of another stretch first.
  LeadTable second;
  SeasonMemo scratch(SeasonMemo::kMostSlots);
  walk(50000000, &second, &scratch, false);
  walk(1000000, &second, memo.get(), true);
}

// The tables' memory: zeros, all of it writable, and (where a block has a
// mapping of its own) on a huge page, with the whole mapping freed.
TEST(ZeroedMemoryTest, BlocksAreZeroWritableAndFreedWhole) {
  constexpr size_t kHuge = size_t{2} << 20;
  const struct {
    size_t count, size;
    bool huge_pages;
  } cases[] = {
      {1, 1, false},      {1, 1, true},       {1000, 112, true},   {(1 << 20) - 1, 1, true},
      {1 << 20, 1, true}, {1704960, 2, true}, {1704960, 2, false}, {3 * kHuge / 8, 8, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " x " << c.size << " huge " << c.huge_pages);
    const size_t bytes = c.count * c.size;
    ZeroedMemory_t block = ZeroedMemory(c.count, c.size, c.huge_pages);
    ASSERT_NE(block.get(), nullptr);
    unsigned char* p = static_cast<unsigned char*>(block.get());
    size_t nonzero = 0;
    for (size_t i = 0; i < bytes; ++i) nonzero += p[i] != 0;
    EXPECT_EQ(nonzero, 0u);
    memset(p, 0xA5, bytes);
    const size_t mapped = block.get_deleter().mapped;
    if (mapped != 0) {
      EXPECT_TRUE(c.huge_pages && bytes >= (size_t{1} << 20));
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % kHuge, 0u);
      EXPECT_EQ(mapped % kHuge, 0u);
      EXPECT_GE(mapped, bytes);
      EXPECT_LT(mapped - bytes, kHuge);
    }
  }
}

// Memos made together share one block but no entry: what one learns, the
// others do not know, at either kind of key.
TEST(ZeroedMemoryTest, MemosMadeTogetherKeepTheirOwnEntries) {
  constexpr int kMemos = 5;
  constexpr int kSlots = 256;
  std::vector<std::unique_ptr<SeasonMemo>> memos = SeasonMemo::Many(kMemos, kSlots);
  ASSERT_EQ(memos.size(), static_cast<size_t>(kMemos));
  Levels_t end;
  int death;
  SeasonMemo::Claim_t claim;
  for (int i = 0; i < kMemos; ++i) {
    // Memo i learns, for every slot, a season that ends at step i.
    for (int k = 0; k < kSlots * 4; ++k) {
      Levels_t s{};
      s.v[0] = static_cast<float>(k);
      ASSERT_FALSE(memos[i]->Lookup(s, 7, &end, &death, &claim));
      memos[i]->Fill(claim, s, i);
      ASSERT_FALSE(memos[i]->LookupLead(1, k, 7, &end, &death, &claim));
      memos[i]->Fill(claim, s, i);
    }
  }
  for (int i = 0; i < kMemos; ++i) {
    int hits = 0;
    for (int k = 0; k < kSlots * 4; ++k) {
      Levels_t s{};
      s.v[0] = static_cast<float>(k);
      for (bool lead : {false, true}) {
        const bool hit = lead ? memos[i]->LookupLead(1, k, 7, &end, &death, &claim)
                              : memos[i]->Lookup(s, 7, &end, &death, &claim);
        if (!hit) continue;
        ++hits;
        ASSERT_EQ(death, i) << "memo " << i << " key " << k;
        ASSERT_EQ(end.v[0], s.v[0]);
      }
    }
    EXPECT_GT(hits, 0) << "memo " << i;
  }
}

// A memo's size from a core's cache: within three quarters of it, a power
// of two between the least and the most slots, the most when the size is
// not known.
TEST(SeasonMemoTest, SlotsWithinACoresCache) {
  struct Case_t {
    size_t cache;
    int slots;
  };
  const Case_t cases[] = {
      {0, SeasonMemo::kMostSlots},
      {size_t{1} << 30, SeasonMemo::kMostSlots},
      {1 << 20, 4096},    // 1 MiB: 4,096 slots of 176 bytes are 0.69 of it
      {900 << 10, 2048},  // 4,096 would be 0.78
      {512 << 10, 2048},  // 2,048: 0.69
      {256 << 10, 1024},
      {1, SeasonMemo::kLeastSlots},
  };
  ASSERT_EQ(SeasonMemo::kEntryBytes, 176u) << "the cases assume it";
  for (const Case_t& c : cases) {
    EXPECT_EQ(SeasonMemo::SlotsWithin(c.cache), c.slots) << "cache of " << c.cache << " bytes";
  }
  const int core = SeasonMemo::CoreSlots();
  EXPECT_TRUE(core >= SeasonMemo::kLeastSlots && core <= SeasonMemo::kMostSlots &&
              (core & (core - 1)) == 0)
      << core;
}

// The lead table's runs: a run is found only for a gap of at least its
// ticks, and only under its own key, with its own state: keys that share a
// slot take it over, and once the runs' room for states is used up a new
// state is not kept (while the states already kept are still served).
TEST(LeadTableRunsTest, RunsGiveTheirOwnStateOrNothing) {
  LeadTable leads;
  // Distinct states for the (from mod 227, record) pairs: 16,344 of them.
  auto state_of = [](int from, int record) {
    Levels_t s{};
    s.v[kA] = static_cast<float>(from % 227);
    s.v[kB] = static_cast<float>(record);
    return s;
  };
  auto ticks_of = [](int from, int record) { return (from + record) % 40; };
  constexpr int kFromStep = 7;  // 9,362 ends, 674,064 keys: slots are shared
  for (int from = 0; from < LeadTable::kMostStates; from += kFromStep) {
    for (int record = 0; record < 72; ++record) {
      leads.StoreRun(from, record, ticks_of(from, record), state_of(from, record));
    }
  }
  int found = 0;
  for (int from = 0; from < LeadTable::kMostStates; from += kFromStep) {
    for (int record = 0; record < 72; ++record) {
      Levels_t s;
      if (!leads.FindRun(from, record, kSeasonSteps, &s)) continue;
      ++found;
      const Levels_t want = state_of(from, record);
      ASSERT_TRUE(SameBits(want, s)) << "from " << from << " record " << record;
      const int ticks = ticks_of(from, record);
      EXPECT_TRUE(leads.FindRun(from, record, ticks, &s));
      if (ticks > 0) {
        EXPECT_FALSE(leads.FindRun(from, record, ticks - 1, &s));
      }
    }
  }
  EXPECT_GT(found, 100000);
  // New states under new keys: the room left takes the first of them, and
  // once it is used up the runs keep nothing.
  int kept = 0;
  for (int i = 0; i < 100; ++i) {
    const int from = kFromStep * i + 1;  // keys not stored above
    Levels_t s{};
    s.v[kC] = static_cast<float>(i + 1);
    leads.StoreRun(from, 0, 3, s);
    Levels_t got;
    if (leads.FindRun(from, 0, 3, &got)) {
      ASSERT_TRUE(SameBits(s, got)) << i;
      ASSERT_EQ(kept, i) << "a run kept after one that found no room";
      ++kept;
    }
  }
  EXPECT_GT(kept, 0);
  EXPECT_LT(kept, 100);
}

}  // namespace

}  // namespace thistle
