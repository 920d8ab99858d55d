// The distributed search with its processes as threads of this one, linked
// through memory: the output of the one-thread search for several process
// and thread counts, with span sizes small enough that every path is taken.
// (Here the processes share the globals that process 0 sets for its output,
// so only the span evaluator is left to ThreadSanitizer, alone.)
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mpi/distributed_search.h"
#include "mpi/link.h"
#include "mpi/span_evaluator.h"
#include "mpi/wire.h"
#include "search/chunk_eval.h"
#include "search/pass_context.h"
#include "search/search.h"
#include "search/worker_pool.h"
#include "tests/memory_links.h"
#include "tests/test_support.h"
#include "view/result_formats.h"

namespace thistle {

namespace {

using thistle_test::MemoryLinks;

RunSettings_t Settings(int32_t roughness, int32_t length, unsigned voided_mask) {
  return thistle_test::SettingsOf({"", roughness, length, voided_mask});
}

// The caller owns the pool. A failed start is only recorded through EXPECT, since ASSERT cannot be
// used in a function that returns a value, so the caller still gets whatever Start left in the
// pointer.
std::unique_ptr<WorkerPool> Pool(int threads) {
  std::unique_ptr<WorkerPool> pool;
  std::string shortfall;
  Status status = WorkerPool::Start(threads, 0, &pool, &shortfall);
  EXPECT_TRUE(status.ok()) << status.message();
  return pool;
}

// What one distributed run leaves behind: the text, state and counters of process 0, and one exit
// status for each process, indexed by its number.
struct Outcome {
  std::string text;
  SearchState_t state;
  DistributedCounters_t counters;
  std::vector<int> exit_statuses;
};

Outcome RunDistributed(const RunSettings_t& settings, int processes, int threads,
                       const SpanSizes_t& sizes) {
  MemoryLinks links(processes);
  Outcome outcome;
  outcome.exit_statuses.assign(static_cast<size_t>(processes), -2);
  std::vector<std::thread> workers;
  for (int r = 1; r < processes; ++r) {
    workers.emplace_back([&, r] {
      std::unique_ptr<WorkerPool> pool = Pool(threads);
      Status status = ServeDistributedSearch(settings, pool.get(), links.link(r), nullptr,
                                             &outcome.exit_statuses[static_cast<size_t>(r)]);
      EXPECT_TRUE(status.ok()) << status.message();
    });
  }
  std::unique_ptr<WorkerPool> pool = Pool(threads);
  outcome.text = thistle_test::CaptureOutput([&](FILE* out) {
    TextSink sink(out);
    SearchProgress_t where;
    Status status = RunDistributedSearch(settings, pool.get(), SearchHooks_t(), links.link(0),
                                         &sink, &outcome.state, &where, sizes, &outcome.counters);
    EXPECT_TRUE(status.ok()) << status.message();
    EXPECT_FALSE(where.interrupted);
  });
  EXPECT_TRUE(StopWorkers(links.link(0), 7).ok());
  for (std::thread& t : workers) t.join();
  return outcome;
}

// Process 0's side alone, on one thread, over `link` (its other processes
// are the caller's fakes): the search's status, and its output in `*text`.
Status RunProcess0(const RunSettings_t& settings, Link* link, const SpanSizes_t& sizes,
                   std::string* text) {
  std::unique_ptr<WorkerPool> pool = Pool(1);
  SearchState_t state;
  SearchProgress_t where;
  Status status;
  *text = thistle_test::CaptureOutput([&](FILE* out) {
    TextSink sink(out);
    status = RunDistributedSearch(settings, pool.get(), SearchHooks_t(), link, &sink, &state,
                                  &where, sizes);
  });
  return status;
}

// A fake process's next message from process 0 on `link`, waited for.
void WaitForMessage(Link* link, std::vector<uint64_t>* message) {
  int from = 0;
  while (!link->Receive(&from, message)) {
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
}

struct Case {
  const char* name;
  RunSettings_t settings;
};

// GoogleTest finds this by argument-dependent lookup and shows the name in place of the raw bytes
// of the case.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class DistributedSearchTest : public testing::TestWithParam<Case> {
 private:
  thistle_test::SavedSettings saved_;
};

TEST_P(DistributedSearchTest, SameOutputAndStateAsOneThread) {
  const RunSettings_t& settings = GetParam().settings;
  SearchState_t want_state;
  const std::string want = thistle_test::CaptureOutput([&](FILE* out) {
    TextSink sink(out);
    SearchOptions_t options;
    EXPECT_TRUE(RunSearch(settings, options, &sink, &want_state).ok());
  });
  SpanSizes_t tiny;
  tiny.first = 1;
  tiny.local_largest = 4;
  tiny.remote_smallest = 1;
  tiny.remote_largest = 8;
  tiny.collect_every_us = 50;
  for (int processes : {1, 2, 4}) {
    for (int threads : {1, 3}) {
      // Process 0's threads beside the others, and (a large job) not.
      for (const bool local : {true, false}) {
        if (processes == 1 && !local) continue;
        SCOPED_TRACE(std::to_string(processes) + " processes of " + std::to_string(threads) +
                     " threads" + (local ? "" : ", none on process 0"));
        SpanSizes_t sizes = tiny;
        sizes.local_work_up_to = local ? kMostProcessesSharingWork : 1;
        Outcome got = RunDistributed(settings, processes, threads, sizes);
        EXPECT_EQ(got.text, want);
        EXPECT_TRUE(got.state == want_state);
        EXPECT_EQ(got.counters.spans_remote > 0, processes > 1);
        EXPECT_EQ(got.counters.local_work, local);
        if (!local) {
          EXPECT_EQ(got.counters.spans_local, 0u);
        }
        for (int r = 1; r < processes; ++r) EXPECT_EQ(got.exit_statuses[r], 7);
      }
    }
  }
}

// The mask 0x00421 has bits 0, 5 and 10 set. Names become part of the test names, so they must be
// unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Setups, DistributedSearchTest,
    testing::Values(Case{"every_plan", Settings(1, 2, 0)}, Case{"bursts", Settings(3, 2, 0x00421u)},
                    Case{"length_3", Settings(22, 3, 0)}, Case{"length_0", Settings(22, 0, 0)}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Process 0 checks what another process reports before it commits it: a
// candidate it does not grow alike, or a span cut short, fails the search
// naming that process.
TEST(DistributedSearchFaults, WhatAnotherProcessGetsWrongFailsTheSearch) {
  thistle_test::SavedSettings saved;
  const RunSettings_t settings = Settings(3, 2, 0);
  for (const bool candidate : {true, false}) {
    SCOPED_TRACE(candidate ? "a candidate that is none" : "a span cut short");
    MemoryLinks links(2);
    std::thread fake([&] {
      Link* link = links.link(1);
      EXPECT_TRUE(link->Send(0, {static_cast<uint64_t>(MessageKind::kHello), 1}).ok());
      std::vector<uint64_t> message;
      for (;;) {
        WaitForMessage(link, &message);
        if (message[0] == static_cast<uint64_t>(MessageKind::kStop)) return;
        if (message[0] != static_cast<uint64_t>(MessageKind::kSpan)) continue;
        Span_t span;
        ASSERT_TRUE(ReadSpanMessage(message, &span).ok());
        SpanResult_t result;
        result.id = span.id;
        result.evaluated = candidate ? 1 : span.count - 1;
        result.has_candidate = candidate;
        result.candidate = span.start;
        result.candidate_key = 0;
        EXPECT_TRUE(link->Send(0, ResultMessage(result)).ok());
      }
    });
    SpanSizes_t sizes;
    sizes.remote_smallest = 1;
    sizes.remote_largest = 64;
    std::string text;
    const Status status = RunProcess0(settings, links.link(0), sizes, &text);
    EXPECT_FALSE(status.ok());
    EXPECT_EQ(status.message().rfind("process 1 ", 0), 0u) << status.message();
    EXPECT_TRUE(StopWorkers(links.link(0), 1).ok());
    fake.join();
  }
}

// A process that evaluates its spans for real, one plan at a time, on link
// `link`, reporting `us_per_evaluation` thread-microseconds for each plan,
// until process 0 stops it; the largest span it got goes to `*largest`.
void ServeForReal(Link* link, const RunSettings_t& settings, int threads,
                  uint64_t us_per_evaluation, uint64_t* largest) {
  EXPECT_TRUE(
      link->Send(0, {static_cast<uint64_t>(MessageKind::kHello), static_cast<uint64_t>(threads)})
          .ok());
  std::unique_ptr<PassSettings_t> pass;
  PassTables tables;
  std::vector<uint64_t> message;
  for (;;) {
    WaitForMessage(link, &message);
    const auto kind = static_cast<MessageKind>(message[0]);
    if (kind == MessageKind::kStop) return;
    if (kind == MessageKind::kPass) {
      pass.reset(new PassSettings_t(settings, static_cast<int>(message[1])));
    }
    if (kind != MessageKind::kSpan) continue;
    Span_t span;
    ASSERT_TRUE(ReadSpanMessage(message, &span).ok());
    *largest = std::max(*largest, span.count);
    ChunkOutcome_t out;
    EvaluateChunk(
        tables.Of(*pass), nullptr, span.start, span.count,
        [&span](int key) { return span.keys.Has(key); }, [] { return false; }, &out);
    SpanResult_t r;
    r.id = span.id;
    r.evaluated = out.evaluated;
    r.busy_us = out.evaluated * us_per_evaluation;
    r.has_candidate = out.has_candidate;
    r.candidate = out.candidate;
    r.candidate_key = out.candidate_plant.Value();
    r.ends_sequence = !out.has_candidate && out.end.done;
    r.end = out.end;
    EXPECT_TRUE(link->Send(0, ResultMessage(r)).ok());
  }
}

// Process 0's link, which keeps the process each span was sent to, in order.
class SpanRecordingLink : public Link {
 public:
  explicit SpanRecordingLink(Link* link) : link_(link) {}
  int rank() const override { return link_->rank(); }
  int size() const override { return link_->size(); }
  Status Send(int to, const std::vector<uint64_t>& words) override {
    if (words[0] == static_cast<uint64_t>(MessageKind::kSpan)) sent_to.push_back(to);
    return link_->Send(to, words);
  }
  bool Receive(int* from, std::vector<uint64_t>* words) override {
    return link_->Receive(from, words);
  }
  Status Broadcast(std::vector<uint64_t>* words) override { return link_->Broadcast(words); }
  Status Largest(int value, int* largest) override { return link_->Largest(value, largest); }
  std::vector<int> sent_to;

 private:
  Link* const link_;
};

// Spans are sized by the time they take: each holds about a span's time of
// its process's work at the speed its results report, whatever that speed.
TEST(DistributedSearchSpans, SizedByTheReportedSpeed) {
  thistle_test::SavedSettings saved;
  const RunSettings_t settings = Settings(22, 3, 0);
  SearchState_t want_state;
  const std::string want = thistle_test::CaptureOutput([&](FILE* out) {
    TextSink sink(out);
    EXPECT_TRUE(RunSearch(settings, SearchOptions_t(), &sink, &want_state).ok());
  });
  struct Speed {
    uint64_t us_per_evaluation;
    int threads;
  };
  for (const Speed speed : {Speed{1, 1}, Speed{4, 2}, Speed{16, 4}}) {
    SCOPED_TRACE(std::to_string(speed.us_per_evaluation) + " us an evaluation, " +
                 std::to_string(speed.threads) + " threads");
    MemoryLinks links(2);
    uint64_t largest = 0;
    std::thread fake([&] {
      ServeForReal(links.link(1), settings, speed.threads, speed.us_per_evaluation, &largest);
    });
    SpanSizes_t sizes;
    sizes.span_seconds = 0.016;
    sizes.local_work_up_to = 1;
    std::string text;
    EXPECT_TRUE(RunProcess0(settings, links.link(0), sizes, &text).ok());
    EXPECT_TRUE(StopWorkers(links.link(0), 0).ok());
    fake.join();
    EXPECT_EQ(text, want);
    // 16 ms of the process's threads at its speed; the span sizes are whole
    // numbers of a speed learnt in floating point.
    const uint64_t full = 16000 * static_cast<uint64_t>(speed.threads) / speed.us_per_evaluation;
    EXPECT_LE(largest, full);
    EXPECT_GE(largest, full - full / 100);
  }
}

// The first spans go to every process before any gets a second: the
// stretch where the next candidate most likely is runs side by side, not
// one span after another on the first process with room.
TEST(DistributedSearchSpans, FirstSpansSideBySide) {
  thistle_test::SavedSettings saved;
  const RunSettings_t settings = Settings(22, 3, 0);
  constexpr int kProcesses = 4;
  MemoryLinks links(kProcesses);
  std::vector<uint64_t> largest(kProcesses, 0);
  std::vector<std::thread> fakes;
  for (int r = 1; r < kProcesses; ++r) {
    fakes.emplace_back([&, r] { ServeForReal(links.link(r), settings, 2, 4, &largest[r]); });
  }
  SpanRecordingLink link(links.link(0));
  SpanSizes_t sizes;
  sizes.local_work_up_to = 1;
  std::string text;
  EXPECT_TRUE(RunProcess0(settings, &link, sizes, &text).ok());
  EXPECT_TRUE(StopWorkers(links.link(0), 0).ok());
  for (std::thread& fake : fakes) fake.join();
  ASSERT_GE(link.sent_to.size(), static_cast<size_t>(kProcesses - 1));
  std::vector<int> first(link.sent_to.begin(), link.sent_to.begin() + kProcesses - 1);
  std::sort(first.begin(), first.end());
  EXPECT_EQ(first, (std::vector<int>{1, 2, 3}));
}

// Spans on several threads, cancelled and overlapping, find what one
// chunk evaluated serially finds.
TEST(ParallelSpanEvaluator, SpansFindWhatASerialChunkFinds) {
  thistle_test::SavedSettings saved;
  const RunSettings_t run = Settings(3, 2, 0x00421u);
  const PassSettings_t pass(run, 2);
  const FastSeason season(pass.season);
  std::unique_ptr<WorkerPool> pool = Pool(4);
  SpanEvaluator evaluator(pool.get());
  evaluator.BeginPass(pass);
  // Spans at several places of the pass, with no key known (each stops at
  // its first result) and with every key known (none stops early).
  std::vector<Span_t> spans;
  Cursor_t c;
  for (int32_t& p : c.plan.pos) p = kParkingStep;
  for (uint64_t id = 1; id <= 12 && !c.done; ++id) {
    Span_t span;
    span.id = id;
    span.start = c;
    span.count = 37 * id;
    if (id % 2 == 0) {
      for (int k = 0; k < kResultKeyCount; ++k) span.keys.known.Add(k);
    }
    spans.push_back(span);
    SkipCursor(&c, 500, pass);
  }
  for (const Span_t& span : spans) evaluator.Submit(span);
  evaluator.Cancel(3);
  std::vector<SpanResult_t> done;
  while (evaluator.open_spans() > 0) {
    evaluator.TakeDone(&done);
    evaluator.WaitForPiece(std::chrono::microseconds(1000));
  }
  ASSERT_EQ(done.size(), spans.size() - 1);
  for (const SpanResult_t& got : done) {
    SCOPED_TRACE("span " + std::to_string(got.id));
    EXPECT_NE(got.id, 3u);
    const Span_t& span = spans[got.id - 1];
    ChunkOutcome_t want;
    EvaluateChunk(
        PassContext_t{&pass, &season, nullptr, 0}, nullptr, span.start, span.count,
        [&span](int key) { return span.keys.Has(key); }, [] { return false; }, &want);
    EXPECT_EQ(got.evaluated, want.evaluated);
    EXPECT_EQ(got.has_candidate, want.has_candidate);
    if (want.has_candidate) {
      EXPECT_TRUE(got.candidate == want.candidate);
      EXPECT_EQ(got.candidate_key, want.candidate_plant.Value());
    }
  }
}

// The serving thread waits long while its threads have pieces queued: a
// wake-up that came before it waits must not be lost. A span that finished
// before the wait (and the last queued piece taken) ends the wait at once.
TEST(ParallelSpanEvaluator, AWakeUpBeforeTheWaitIsNotLost) {
  thistle_test::SavedSettings saved;
  const PassSettings_t pass(Settings(3, 2, 0x00421u), 2);
  std::unique_ptr<WorkerPool> pool = Pool(2);
  SpanEvaluator evaluator(pool.get());
  evaluator.BeginPass(pass);
  Span_t span;
  span.id = 1;
  for (int32_t& p : span.start.plan.pos) p = kParkingStep;
  span.count = 20;
  for (int k = 0; k < kResultKeyCount; ++k) span.keys.known.Add(k);
  evaluator.Submit(span);
  // Long enough for 20 evaluations on any machine; were the wake-up lost,
  // the wait below would last its whole minute.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto began = std::chrono::steady_clock::now();
  std::vector<SpanResult_t> done;
  while (done.empty()) {
    evaluator.WaitForPiece(std::chrono::minutes(1));
    evaluator.TakeDone(&done);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(30));
  EXPECT_TRUE(evaluator.running_dry());
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].evaluated, 20u);
}

// Cursors and spans come back from their words as they went in; damaged
// messages are refused.
TEST(DistributedWire, SpansAndResultsSurviveTheirWords) {
  Span_t span;
  span.id = 41;
  span.count = 12345;
  span.start.plan.step[0] = GardenPlanStep_t{3, 2, true};
  span.start.plan.step[17] = GardenPlanStep_t{5, 5, false};
  span.start.plan.pos[1] = 17;
  span.start.stride = 22;
  span.start.calls = (uint64_t{1} << 40) + 3;
  span.keys.known.Add(0);
  span.keys.known.Add(381);
  span.keys.pending = {5, 77};
  Span_t back;
  ASSERT_TRUE(ReadSpanMessage(SpanMessage(span), &back).ok());
  EXPECT_EQ(back.id, span.id);
  EXPECT_EQ(back.count, span.count);
  EXPECT_TRUE(back.start == span.start);
  EXPECT_TRUE(back.keys.known == span.keys.known);
  EXPECT_EQ(back.keys.pending, span.keys.pending);

  SpanResult_t result;
  result.id = 9;
  result.evaluated = 100;
  result.has_candidate = true;
  result.candidate = span.start;
  result.candidate_key = 381;
  result.busy_us = 123456789;
  SpanResult_t r;
  ASSERT_TRUE(ReadResultMessage(ResultMessage(result), &r).ok());
  EXPECT_EQ(r.id, 9u);
  EXPECT_EQ(r.evaluated, 100u);
  EXPECT_TRUE(r.has_candidate);
  EXPECT_TRUE(r.candidate == span.start);
  EXPECT_EQ(r.candidate_key, 381);
  EXPECT_EQ(r.busy_us, 123456789u);

  std::vector<uint64_t> words = SpanMessage(span);
  words.pop_back();
  EXPECT_FALSE(ReadSpanMessage(words, &back).ok());
  words = ResultMessage(result);
  words[4] = 382;  // no such key
  EXPECT_FALSE(ReadResultMessage(words, &r).ok());
}

}  // namespace

}  // namespace thistle
