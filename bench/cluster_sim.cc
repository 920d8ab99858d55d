// cluster_sim: process 0 of a distributed search on a cluster that is not
// there. The real process-0 code (RunDistributedSearch: the chain, the
// executors of the other processes, their span sizes) runs on this thread
// against a link whose other processes are simulated in virtual time:
//  - a span is evaluated here for real, so that its result is the true one
//    and the chain goes exactly as it would, but its process is charged a
//    cost per evaluation (the thread time of one evaluation of a measured
//    run, times how many evaluations each stands for), over its threads;
//  - a process works on its spans in the order they came, all its threads
//    on one, and drops one that is cancelled from the moment the cancel
//    reaches it;
//  - every message takes a fixed latency, and costs process 0 a fixed time
//    to send or take in;
//  - process 0's own work is its thread's CPU time between calls into the
//    link (the evaluations made for the simulated processes not counted);
//    while it has nothing to do it looks for results at its collect period.
// Reports, per process count: the simulated time, the efficiency (the work
// of the committed evaluations over the threads of every process, over the
// simulated time), process 0's busy share, and the time that length 7 would
// take at that efficiency.
//
// Usage: cluster_sim SETUP [PROCESSES...]   (default 16 64 256)
// Environment: SIM_THREADS (16), SIM_SCALE (evaluations of the simulated job
// that each of SETUP stands for; default: length 6's evaluations over the
// shipped setup's), SIM_EVAL_NS (thread nanoseconds an evaluation costs;
// default the length-6 run's), SIM_LATENCY_US (50), SIM_MESSAGE_US (5).
#include <time.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "driver/setup.h"
#include "fast/season_memo.h"
#include "mpi/distributed_search.h"
#include "mpi/link.h"
#include "mpi/span_evaluator.h"
#include "mpi/wire.h"
#include "search/chunk_eval.h"
#include "search/cursor.h"
#include "search/pass_context.h"
#include "search/result_sink.h"
#include "search/search_state.h"
#include "search/worker_pool.h"

namespace thistle {
namespace {

// The measured runs the defaults come from (docs/performance.md): length 6
// on 15 cores, and the shipped setup's evaluations.
constexpr double kLength6Evaluations = 204221763619.0;
constexpr double kLength6CpuSeconds = 31386.0;
constexpr double kShippedEvaluations = 40312216.0;
constexpr double kLength7Evaluations = 1.46e13;
// Process 0's skip of the cursor per evaluation at length 6, in spans of a
// million evaluations (cluster_sim --skip-cost).
constexpr double kLength6SkipNs = 0.0036;

double EnvNumber(const char* name, double fallback) {
  const char* text = getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return atof(text);
}

double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

struct Model_t {
  int threads = 16;
  double seconds_per_evaluation = 0;  // of one thread, per evaluation of the setup
  double latency = 50e-6;
  double message = 5e-6;
  // Process 0's skip of the chain's cursor over the evaluations that each
  // of a span's stands for beyond itself (the skip over the span's own
  // evaluations is in process 0's CPU time), per evaluation of the span.
  double skip = 0;
};

// Where a simulated process's time went, in seconds of the process.
struct TimeUse_t {
  double dropped_running = 0;  // on spans cancelled while they ran
  double idle_cancelled = 0;   // waiting for a span after a cancel emptied its queue
  double idle_starved = 0;     // waiting for a span after its last one ended
  double idle_pass = 0;        // waiting for a span of the next pass
  double idle_first = 0;       // before its first span
  double idle_end = 0;         // after its last span
};

// A span as a simulated process holds it.
struct SimSpan_t {
  uint64_t id = 0;
  double arrives = 0;
  double cost = 0;  // seconds of the whole process
  double starts = 0;
  double ends = 0;
  std::vector<uint64_t> result;
  bool candidate = false;
};

// Process 0's link to the simulated processes; used by one thread.
class SimLink : public Link {
 public:
  SimLink(int processes, const Model_t& model, const RunSettings_t& settings)
      : model_(model),
        settings_(settings),
        queues_(static_cast<size_t>(processes)),
        free_at_(static_cast<size_t>(processes), 0.0),
        why_(static_cast<size_t>(processes), kFirst) {
    for (int r = 1; r < processes; ++r) hellos_.push_back(r);
    memo_.reset(new SeasonMemo(SeasonMemo::kMostSlots));
    last_ = ThreadSeconds();
  }

  int rank() const override { return 0; }
  int size() const override { return static_cast<int>(queues_.size()); }
  double now() const { return now_; }
  double busy() const { return busy_; }
  uint64_t spans() const { return spans_; }
  double worked() const { return worked_; }  // seconds of the processes, dropped work included
  // Where the other processes' time went, summed over them; call once the
  // run is over.
  TimeUse_t Use() const {
    TimeUse_t use = use_;
    for (size_t r = 1; r < queues_.size(); ++r) use.idle_end += std::max(0.0, now_ - free_at_[r]);
    return use;
  }

  Status Send(int to, const std::vector<uint64_t>& words) override {
    Enter();
    idle_ = false;
    Charge(model_.message);
    std::deque<SimSpan_t>& q = queues_[static_cast<size_t>(to)];
    const double arrives = now_ + model_.latency;
    const auto kind = static_cast<MessageKind>(words[0]);
    if (kind == MessageKind::kPass) {
      if (why_[static_cast<size_t>(to)] != kFirst) why_[static_cast<size_t>(to)] = kPassChange;
      pass_.reset(new PassSettings_t(settings_, static_cast<int>(words[1])));
      if (context_ == nullptr || context_->settings->pass != pass_->pass) {
        context_ = &tables_.Of(*pass_);
        memo_->Clear();
      }
    } else if (kind == MessageKind::kSpan) {
      Span_t span;
      Status status = ReadSpanMessage(words, &span);
      if (!status.ok()) return status;
      Charge(model_.skip * static_cast<double>(span.count));
      SimSpan_t s;
      s.id = span.id;
      s.arrives = arrives;
      SpanResult_t r = Evaluate(span);
      s.cost = static_cast<double>(r.evaluated) * model_.seconds_per_evaluation / model_.threads;
      r.busy_us = static_cast<uint64_t>(std::llround(s.cost * model_.threads * 1e6));
      s.result = ResultMessage(r);
      s.candidate = r.has_candidate;
      s.starts = std::max(arrives, q.empty() ? 0.0 : q.back().ends);
      s.ends = s.starts + s.cost;
      Idle(static_cast<size_t>(to), s.starts, s.ends);
      q.push_back(s);
      ++spans_;
    } else if (kind == MessageKind::kCancel) {
      Cancel(static_cast<size_t>(to), words[1], arrives);
    }
    Leave();
    return Status::Ok();
  }

  bool Receive(int* from, std::vector<uint64_t>* words) override {
    Enter();
    bool got = false;
    if (!hellos_.empty()) {
      *from = hellos_.front();
      hellos_.pop_front();
      *words = {static_cast<uint64_t>(MessageKind::kHello), static_cast<uint64_t>(model_.threads)};
      got = true;
    } else {
      int rank = 0;
      const double due = NextResult(&rank);
      if (rank > 0 && due > now_ && idle_) {
        // Process 0 had nothing to do: it looks again each collect period.
        const double tick = kCollectSeconds;
        now_ = idle_since_ + std::ceil((due - idle_since_) / tick) * tick;
      }
      if (rank > 0 && due <= now_) {
        std::deque<SimSpan_t>& q = queues_[static_cast<size_t>(rank)];
        *from = rank;
        *words = std::move(q.front().result);
        worked_ += q.front().cost;
        q.pop_front();
        Charge(model_.message);
        got = true;
      }
    }
    if (!got && !idle_) {
      idle_ = true;
      idle_since_ = now_;
    }
    if (got) idle_ = false;
    Leave();
    return got;
  }

  Status Broadcast(std::vector<uint64_t>*) override { return Status::Ok(); }
  Status Largest(int value, int* largest) override {
    *largest = value;
    return Status::Ok();
  }

  static constexpr double kCollectSeconds = 500e-6;

 private:
  // Process 0's own work since it last left the link.
  void Enter() {
    const double t = ThreadSeconds();
    Charge(t - last_);
  }
  void Leave() { last_ = ThreadSeconds(); }
  void Charge(double seconds) {
    busy_ += seconds;
    now_ += seconds;
  }

  // The time the earliest result reaches process 0, and its process.
  double NextResult(int* rank) const {
    double best = 0;
    *rank = 0;
    for (size_t r = 1; r < queues_.size(); ++r) {
      if (queues_[r].empty()) continue;
      const double t = queues_[r].front().ends + model_.latency;
      if (*rank == 0 || t < best) {
        best = t;
        *rank = static_cast<int>(r);
      }
    }
    return best;
  }

  // The span `id` leaves its process when the cancel arrives: not
  // reported, and the spans after it move up.
  void Cancel(size_t rank, uint64_t id, double arrives) {
    std::deque<SimSpan_t>* q = &queues_[rank];
    for (size_t i = 0; i < q->size(); ++i) {
      SimSpan_t& s = (*q)[i];
      if (s.id != id) continue;
      if (s.ends <= arrives) return;  // done already; its result is on its way
      double free_at = std::min(s.ends, std::max(s.starts, arrives));
      const double stopped = free_at;
      worked_ += free_at - s.starts;
      use_.dropped_running += free_at - s.starts;
      q->erase(q->begin() + static_cast<std::ptrdiff_t>(i));
      for (size_t j = i; j < q->size(); ++j) {
        SimSpan_t& later = (*q)[j];
        if (later.starts <= arrives) {
          free_at = later.ends;
          continue;
        }
        later.starts = std::max(later.arrives, std::max(free_at, arrives));
        later.ends = later.starts + later.cost;
        free_at = later.ends;
      }
      // The process's work now ends earlier; what it waits for after
      // that, it waits for because of the cancel.
      const double ends = q->empty() ? stopped : std::max(stopped, q->back().ends);
      if (ends < free_at_[rank]) {
        free_at_[rank] = ends;
        why_[rank] = kCancelled;
      }
      return;
    }
  }

  // Process `rank` starts a span at `starts`: the time since its work
  // last ended was idle, for the reason it stopped.
  void Idle(size_t rank, double starts, double ends) {
    const double gap = std::max(0.0, starts - free_at_[rank]);
    switch (why_[rank]) {
      case kFirst: use_.idle_first += gap; break;
      case kCancelled: use_.idle_cancelled += gap; break;
      case kPassChange: use_.idle_pass += gap; break;
      case kStarved: use_.idle_starved += gap; break;
    }
    why_[rank] = kStarved;
    free_at_[rank] = std::max(free_at_[rank], ends);
  }

  SpanResult_t Evaluate(const Span_t& span) {
    ChunkOutcome_t out;
    EvaluateChunk(
        *context_, memo_.get(), span.start, span.count,
        [&span](int key) { return span.keys.Has(key); }, [] { return false; }, &out);
    SpanResult_t r;
    r.id = span.id;
    r.evaluated = out.evaluated;
    r.has_candidate = out.has_candidate;
    if (out.has_candidate) {
      r.candidate = out.candidate;
      r.candidate_key = out.candidate_plant.Value();
    } else if (out.end.done) {
      r.ends_sequence = true;
      r.end = out.end;
    }
    return r;
  }

  const Model_t model_;
  const RunSettings_t settings_;
  enum Why { kFirst, kCancelled, kPassChange, kStarved };
  std::vector<std::deque<SimSpan_t>> queues_;  // by rank; none for 0
  std::vector<double> free_at_;                // by rank: when its work in hand ends
  std::vector<Why> why_;                       // by rank: why it would wait after that
  TimeUse_t use_;
  std::deque<int> hellos_;
  std::unique_ptr<PassSettings_t> pass_;
  PassTables tables_;
  const PassContext_t* context_ = nullptr;
  std::unique_ptr<SeasonMemo> memo_;
  double now_ = 0;
  double busy_ = 0;
  double last_ = 0;
  bool idle_ = false;
  double idle_since_ = 0;
  uint64_t spans_ = 0;
  double worked_ = 0;
};

// Results counted, not written.
class CountingSink : public ResultSink {
 public:
  void BeginPass(int) override {}
  void Result(const Cthistle_state&, const Cgarden_steps&, SunLevels_t,
              const SearchState_t&) override {
    ++results;
  }
  bool Failed() override { return false; }
  Status Flush() override { return Status::Ok(); }
  uint64_t results = 0;
};

// Process 0's skip of the chain's cursor to each span's start, per
// evaluation skipped: both passes of `settings` from their start, in spans
// of `span` evaluations.
int SkipCost(const RunSettings_t& settings, uint64_t span) {
  uint64_t evaluations = 0;
  uint64_t skips = 0;
  const double start = ThreadSeconds();
  for (int pass = 1; pass <= 2; ++pass) {
    const PassSettings_t p(settings, pass);
    Cursor_t c;
    ParkCursor(&c);
    while (!c.done) {
      const uint64_t calls = c.calls;
      SkipCursor(&c, span, p);
      // The sequence's last span is shorter; count what it covered.
      evaluations += c.done ? (c.calls - calls) / std::max(1, c.stride) : span;
      ++skips;
    }
  }
  const double seconds = ThreadSeconds() - start;
  printf("skip in spans of %" PRIu64 ": %" PRIu64
         " skips, %.4g evaluations, %.3f s: %.4f ns an "
         "evaluation, %.2f us a span\n",
         span, skips, static_cast<double>(evaluations), seconds,
         1e9 * seconds / static_cast<double>(evaluations),
         1e6 * seconds / static_cast<double>(skips));
  return 0;
}

int Main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr,
            "usage: cluster_sim SETUP [PROCESSES...]\n"
            "       cluster_sim --skip-cost SETUP EVALUATIONS\n");
    return 2;
  }
  if (std::string(argv[1]) == "--skip-cost") {
    std::vector<std::string> warnings;
    Setup_t setup;
    if (argc != 4 || !ReadSetup(argv[2], &warnings, &setup).ok()) {
      fprintf(stderr, "cluster_sim: --skip-cost SETUP EVALUATIONS\n");
      return 2;
    }
    return SkipCost(setup.settings, strtoull(argv[3], nullptr, 10));
  }
  std::vector<std::string> warnings;
  Setup_t setup;
  Status status = ReadSetup(argv[1], &warnings, &setup);
  if (!status.ok()) {
    fprintf(stderr, "cluster_sim: %s\n", status.message().c_str());
    return 2;
  }
  std::vector<int> counts;
  for (int i = 2; i < argc; ++i) counts.push_back(atoi(argv[i]));
  if (counts.empty()) counts = {16, 64, 256};
  Model_t model;
  model.threads = static_cast<int>(EnvNumber("SIM_THREADS", 16));
  const double scale = EnvNumber("SIM_SCALE", kLength6Evaluations / kShippedEvaluations);
  const double eval_seconds = EnvNumber("SIM_EVAL_NS",
                                        1e9 * kLength6CpuSeconds / kLength6Evaluations) *
                              1e-9;
  model.seconds_per_evaluation = scale * eval_seconds;
  model.latency = EnvNumber("SIM_LATENCY_US", 50) * 1e-6;
  model.message = EnvNumber("SIM_MESSAGE_US", 5) * 1e-6;
  const double skip_ns = EnvNumber("SIM_SKIP_NS", kLength6SkipNs);
  model.skip = std::max(0.0, scale - 1) * skip_ns * 1e-9;
  printf(
      "cluster_sim %s: %d threads a process, each evaluation standing for %.0f at %.1f ns "
      "a thread; latency %.0f us, %.0f us of process 0 a message, %.4f ns of process 0's skip "
      "an evaluation\n",
      argv[1], model.threads, scale, eval_seconds * 1e9, model.latency * 1e6, model.message * 1e6,
      skip_ns);
  printf(
      "| processes x threads | span | simulated time | efficiency | process 0 busy | others "
      "busy | dropped | spans | results | length 7, projected |\n"
      "| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |\n");
  std::vector<std::string> uses;
  for (int n : counts) {
    SimLink link(n, model, setup.settings);
    std::unique_ptr<WorkerPool> pool;
    std::string shortfall;
    status = WorkerPool::Start(1, 0, &pool, &shortfall);
    if (!status.ok()) return 1;
    SpanSizes_t sizes;
    // Real time between looks would only slow the simulation: its own
    // collect period is virtual.
    sizes.collect_every_us = 1;
    CountingSink sink;
    SearchState_t state;
    SearchProgress_t where;
    DistributedCounters_t counters;
    status = RunDistributedSearch(setup.settings, pool.get(), SearchHooks_t(), &link, &sink, &state,
                                  &where, sizes, &counters);
    if (!status.ok()) {
      fprintf(stderr, "cluster_sim: %s\n", status.message().c_str());
      return 1;
    }
    const double threads = static_cast<double>(n) * model.threads;
    const double work = static_cast<double>(where.evaluations) * model.seconds_per_evaluation;
    const double efficiency = work / threads / link.now();
    const double length7 = kLength7Evaluations * eval_seconds / threads / efficiency;
    // The others' threads busy, and the share of that work dropped.
    const double others = link.worked() * model.threads / (threads - model.threads) / link.now();
    const double dropped = 1 - work / (link.worked() * model.threads);
    printf("| %d x %d | %.1f ms | %.1f s | %.3f | %.1f %% | %.3f | %.3f | %" PRIu64 " | %" PRIu64
           " | %.1f min |\n",
           n, model.threads, counters.span_seconds * 1e3, link.now(), efficiency,
           100 * link.busy() / link.now(), others, dropped, link.spans(), sink.results,
           length7 / 60);
    // Where the others' time went, for the second table.
    const TimeUse_t use = link.Use();
    const double all = link.now() * (n - 1);
    const double committed = work / model.threads;
    char row[512];
    snprintf(row, sizeof row,
             "| %d x %d | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f | %" PRIu64
             " / %" PRIu64 " |\n",
             n, model.threads, committed / all, use.dropped_running / all,
             (link.worked() - committed - use.dropped_running) / all, use.idle_first / all,
             use.idle_cancelled / all, use.idle_starved / all, use.idle_pass / all,
             use.idle_end / all, counters.messages_sent, counters.messages_received);
    uses.push_back(row);
    fflush(stdout);
  }
  printf(
      "\nThe other processes' time: committed work, work dropped (cancelled while it ran, or "
      "done and then dropped), and idle (before the first span, after a cancel, waiting for the "
      "next span, at the change of pass, after the last):\n\n"
      "| processes x threads | committed | dropped, running | dropped, done | idle, first | "
      "idle, cancel | idle, waiting | idle, pass | idle, end | messages sent / received |\n"
      "| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |\n");
  for (const std::string& row : uses) printf("%s", row.c_str());
  return 0;
}

}  // namespace
}  // namespace thistle

int main(int argc, char** argv) { return thistle::Main(argc, argv); }
