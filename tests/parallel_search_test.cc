// The whole search with the fast season, serial and on several threads,
// against the straightforward search: byte-identical output and the same
// number of evaluations, on small setups, including ones whose results come
// in bursts; and the chain's start-over paths, forced.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "search/search.h"
#include "search/settings.h"
#include "search/worker_pool.h"
#include "tests/test_support.h"
#include "view/result_formats.h"

namespace thistle {

namespace {

using thistle_test::SearchSetup;
using thistle_test::SettingsOf;

struct SearchOutput {
  std::string text;
  uint64_t evaluations = 0;
  uint64_t results = 0;
  ChainCounters_t counters;
};

// Runs a whole search from a fresh state.
SearchOutput RunWholeSearch(const SearchSetup& setup, Evaluator_t evaluator, int jobs,
                            const ChainKnobs_t& knobs = ChainKnobs_t()) {
  SearchOptions_t options;
  options.evaluator = evaluator;
  options.jobs = jobs;
  options.knobs = knobs;
  SearchOutput result;
  options.counters = &result.counters;
  SearchState_t state;
  result.text = thistle_test::CaptureOutput([&](FILE* out) {
    TextSink sink(out);
    Status status = RunSearch(SettingsOf(setup), options, &sink, &state);
    EXPECT_TRUE(status.ok()) << status.message();
  });
  EXPECT_TRUE(state.complete());
  result.evaluations = state.evaluations;
  result.results = state.results;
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
    {"every_plan", 1, 2, 0},    {"default_rules_length_3", 22, 3, 0},
    {"bursts", 3, 2, 0x00421u}, {"sparse_rules", 22, 3, 0x1F0F0u},
    {"length_0", 22, 0, 0},     {"negative_roughness", -4, 2, 0x8u},
};

INSTANTIATE_TEST_SUITE_P(Setups, ParallelSearchTest, ::testing::ValuesIn(kSetups),
                         [](const ::testing::TestParamInfo<SearchSetup>& info) {
                           return std::string(info.param.name);
                         });

// The commit paths that start the chain over run only when timing allows;
// in lockstep the chain's course is fixed, and the knobs force each path.
TEST(ParallelSearchStartOver, ForcedPathsGiveTheStraightforwardOutput) {
  thistle_test::SavedSettings saved;
  struct Case {
    const char* name;
    ChainKnobs_t knobs;
  };
  const Case cases[] = {
      {"lockstep", {true, false, false}},
      {"late_candidates", {true, true, false}},
      {"forget_pending_keys", {true, false, true}},
  };
  for (const SearchSetup& setup : {kSetups[1], kSetups[2]}) {
    const SearchOutput want = RunWholeSearch(setup, Evaluator_t::kReference, 1);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(setup.name) + " " + c.name);
      const SearchOutput got = RunWholeSearch(setup, Evaluator_t::kFast, 4, c.knobs);
      EXPECT_EQ(want.text, got.text);
      EXPECT_EQ(want.evaluations, got.evaluations);
      EXPECT_EQ(want.results, got.results);
      // Each knob reaches its path and only its path.
      EXPECT_EQ(got.counters.late > 0, c.knobs.late_candidates) << got.counters.late;
      EXPECT_EQ(got.counters.not_new > 0, c.knobs.forget_pending_keys) << got.counters.not_new;
      // The chunks that ran on past the first pass's end were kept: the
      // second pass started with them.
      if (!c.knobs.late_candidates && !c.knobs.forget_pending_keys) {
        EXPECT_GT(got.counters.taken_over, 0u);
      }
    }
  }
}

// Tasks reach threads that are busy, spinning for work or asleep: after a
// pause longer than the spin each batch finds the threads asleep, and
// without one, spinning. Every task runs once, on a thread of the pool.
TEST(ParallelWorkerPool, RunsEveryTaskOnceAloneOrInBatches) {
  constexpr int kThreads = 4;
  std::unique_ptr<WorkerPool> pool;
  std::string shortfall;
  ASSERT_TRUE(WorkerPool::Start(kThreads, 0, &pool, &shortfall).ok());
  constexpr int kTasks = 600;
  std::vector<std::atomic<int>> runs(kTasks);
  std::atomic<int> done{0};
  std::atomic<bool> bad_index{false};
  auto task = [&](int i) {
    return [&, i](int worker) {
      if (worker < 0 || worker >= pool->size()) bad_index = true;
      runs[i].fetch_add(1);
      done.fetch_add(1);
    };
  };
  auto wait_for = [&done](int n) {
    while (done.load() < n) std::this_thread::yield();
  };
  int queued = 0;
  const int batch_sizes[] = {1, 2, 7, 32, 1, 64};
  for (int round = 0; queued < kTasks; ++round) {
    const int size = std::min(batch_sizes[round % 6], kTasks - queued);
    if (round % 3 == 0) {
      for (int k = 0; k < size; ++k) pool->Submit(task(queued++));
    } else {
      std::vector<WorkerPool::Task> batch;
      batch.reserve(size);
      for (int k = 0; k < size; ++k) batch.push_back(task(queued++));
      pool->SubmitAll(&batch);
      EXPECT_TRUE(batch.empty());
    }
    if (round % 4 == 0) {
      wait_for(queued);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  wait_for(kTasks);
  for (int i = 0; i < kTasks; ++i) EXPECT_EQ(runs[i].load(), 1) << "task " << i;
  EXPECT_FALSE(bad_index.load());
  std::vector<WorkerPool::Task> none;
  pool->SubmitAll(&none);
  pool.reset();  // with its threads spinning or asleep, it still ends
}

}  // namespace

}  // namespace thistle
