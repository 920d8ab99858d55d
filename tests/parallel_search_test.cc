// The whole search with the fast season, serial and on several threads,
// against the straightforward search: byte-identical output and the same
// number of evaluations, on small setups, including ones whose results come
// in bursts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>

#include "driver/search.h"
#include "driver/setup.h"
#include "model/thistle_state.h"
#include "plan/garden_steps.h"
#include "tests/test_support.h"

namespace {

struct SearchSetup {
  const char* name;
  int32_t roughness;
  int32_t length;
  unsigned voided_mask;  // bit r - 2 set: transfer rule r voided
};

// Names the setup in test output instead of dumping its bytes.
void PrintTo(const SearchSetup& setup, std::ostream* os) { *os << setup.name; }

struct SearchOutput {
  std::string text;
  uint64_t evaluations = 0;
  uint64_t results = 0;
};

// Runs a whole search from the start-up state with the given settings.
SearchOutput RunWholeSearch(const SearchSetup& setup, Evaluator_t evaluator, int jobs) {
  for (int r = 2; r <= 22; ++r) DailyVoids[r] = (setup.voided_mask >> (r - 2)) & 1 ? 0 : 1;
  g_skiprunMAX = setup.roughness;
  g_Search_Length = setup.length + 1;
  g_skiprun = 1;
  garden_steps = Cgarden_steps();
  SearchOptions_t options;
  options.evaluator = evaluator;
  options.jobs = jobs;
  SearchProgress_t where;
  SearchOutput result;
  result.text = thistle_test::CaptureOutput([&](FILE* out) {
    Status status = RunSearch(options, out, &where);
    EXPECT_TRUE(status.ok()) << status.message();
  });
  result.evaluations = where.evaluations;
  result.results = where.results;
  return result;
}

// Puts back the settings each whole search changes.
class ParallelSearchTest : public ::testing::TestWithParam<SearchSetup> {
 private:
  thistle_test::SavedSettings saved_;
};

TEST_P(ParallelSearchTest, SameOutputAsTheStraightforwardSearch) {
  const SearchSetup& setup = GetParam();
  const SearchOutput want = RunWholeSearch(setup, Evaluator_t::kReference, 1);
  ASSERT_GT(want.results, 0u) << "a setup without results proves little";
  for (int jobs : {1, 2, 7}) {
    SCOPED_TRACE("jobs " + std::to_string(jobs));
    const SearchOutput got = RunWholeSearch(setup, Evaluator_t::kFast, jobs);
    EXPECT_EQ(want.text, got.text);
    EXPECT_EQ(want.evaluations, got.evaluations);
    EXPECT_EQ(want.results, got.results);
  }
}

// Roughness 1 evaluates every plan, so results come one after another at the
// start of each pass; voids change which keys turn up and when.
const SearchSetup kSetups[] = {
    {"every_plan", 1, 2, 0},
    {"default_rules_length_3", 22, 3, 0},
    {"bursts", 3, 2, 0x00421u},
    {"sparse_rules", 22, 3, 0x1F0F0u},
    {"length_0", 22, 0, 0},
    {"negative_roughness", -4, 2, 0x8u},
};

INSTANTIATE_TEST_SUITE_P(Setups, ParallelSearchTest, ::testing::ValuesIn(kSetups),
                         [](const ::testing::TestParamInfo<SearchSetup>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
