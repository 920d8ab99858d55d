#include "mpi/distributed_search.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mpi/span_evaluator.h"
#include "mpi/wire.h"
#include "search/search.h"

namespace thistle {

namespace {

class RemoteProcess;

// The other processes of the link as executors of process 0's chain, and
// the messages between them. Everything here belongs to the chain's
// thread: results are taken in when the chain collects, and a chunk is
// finished only then.
class RemoteProcesses {
 public:
  RemoteProcesses(Link* link, const std::vector<int>& threads, const SpanSizes_t& sizes,
                  double span_seconds, bool local_work, DistributedCounters_t* counters);
  ~RemoteProcesses();

  std::vector<ChunkExecutor*> executors() const;

  // Sends `words` to process `to`; keeps the first failure.
  void Send(int to, const std::vector<uint64_t>& words);
  // Takes in every message that has come, when asked for the first
  // process (the chain collects from each executor in turn); the first
  // failure so far.
  Status Pump(int rank);
  DistributedCounters_t* counters() { return counters_; }
  // Candidates reported so far by any process.
  uint64_t candidates() const { return candidates_; }
  void CountCandidate() { ++candidates_; }

 private:
  Link* const link_;
  DistributedCounters_t* const counters_;
  std::vector<std::unique_ptr<RemoteProcess>> processes_;  // by rank; none for 0
  std::vector<uint64_t> message_;
  Status error_;
  uint64_t candidates_ = 0;
};

// One other process: it holds spans of the pass it was last told of, up
// to two spans' time of its work, and at least kLeastHeldSeconds.
class RemoteProcess : public ChunkExecutor {
 public:
  RemoteProcess(RemoteProcesses* all, int rank, int threads, const SpanSizes_t& sizes,
                double span_seconds, bool local_work)
      : all_(all),
        rank_(rank),
        threads_(static_cast<uint64_t>(threads)),
        smallest_(local_work ? std::max<uint64_t>(1, sizes.remote_smallest * threads_) : 1),
        largest_(std::max<uint64_t>(smallest_, sizes.remote_largest * threads_)),
        first_(std::min(largest_, kFirstSpanPerThread * threads_)),
        span_seconds_(span_seconds),
        collect_every_us_(std::max(1, sizes.collect_every_us)) {}

  uint64_t Smallest() const override { return smallest_; }
  // After a candidate its spans start at a fraction of their time and
  // double: results come in bursts, and a candidate drops every span after
  // it.
  uint64_t Largest() const override { return std::max(smallest_, Full() >> ramp_); }
  void BeginPass(const PassContext_t& pass) override {
    if (pass.settings->pass == pass_) return;
    // Its spans of the pass before were all dropped or committed.
    pass_ = pass.settings->pass;
    outstanding_.clear();
    held_ = 0;
    all_->Send(rank_, {static_cast<uint64_t>(MessageKind::kPass), static_cast<uint64_t>(pass_)});
  }
  void BeginFill() override {
    in_fill_ = 0;
    if (candidates_seen_ == all_->candidates()) return;
    candidates_seen_ = all_->candidates();
    ramp_ = kRampSteps;
  }
  // Only spans of the pass it was told of: the chain's run into the next
  // pass stays on process 0's threads. It holds two spans' time, and at
  // least kLeastHeldSeconds of its work: the next goes out as one is
  // reported, while its threads work on the others.
  bool HasRoom(const PassContext_t& pass, uint64_t) const override {
    return pass.settings->pass == pass_ && outstanding_.size() < kMostRemoteSpans &&
           held_ < MostHeld() && in_fill_ < kSpansPerFill;
  }
  // Until its speed is known, its spans are a span's time each.
  double Backlog() const override {
    if (held_ == 0) return 0;
    if (busy_seconds_ <= 0) {
      return span_seconds_ * static_cast<double>(held_) / static_cast<double>(Full());
    }
    return static_cast<double>(held_) / EvaluationsPerSecond();
  }
  void Launch(Chunk_t* chunk) override {
    Span_t span;
    span.id = chunk->order;
    span.start = chunk->start;
    span.count = chunk->count;
    span.keys = chunk->keys;
    all_->Send(rank_, SpanMessage(span));
    ++all_->counters()->spans_remote;
    outstanding_.push_back(chunk);
    held_ += chunk->count;
    ++in_fill_;
    if (ramp_ > 0) --ramp_;
  }
  void Submit() override {}
  void Cancel(Chunk_t* chunk) override {
    all_->Send(rank_, {static_cast<uint64_t>(MessageKind::kCancel), chunk->order});
    Forget(chunk);
    // Nothing here runs it: the chain may take it back at once, with the
    // outcome it was launched with, and a result that still comes is not
    // looked for.
    chunk->finished.store(true, std::memory_order_release);
  }
  void Left(const Chunk_t&) override {}
  int CollectEveryMicroseconds() const override { return collect_every_us_; }
  // One of them takes in what every process sent.
  Status Collect() override { return all_->Pump(rank_); }

  // A result from this process.
  Status OnResult(const SpanResult_t& r);

 private:
  // The process's evaluations a second: what its threads took for the
  // spans it reported, the latest weighing most.
  // A span's time of its work. Until it has reported, its speed is not
  // known: short spans, which it soon reports.
  uint64_t Full() const {
    if (busy_seconds_ <= 0) return std::max(smallest_, first_);
    const double full = EvaluationsPerSecond() * span_seconds_;
    if (full >= static_cast<double>(largest_)) return largest_;
    return std::max(smallest_, static_cast<uint64_t>(full));
  }
  uint64_t MostHeld() const {
    const uint64_t full = Full();
    const double least = static_cast<double>(full) * (kLeastHeldSeconds / span_seconds_);
    return std::max(2 * full, static_cast<uint64_t>(least));
  }
  double EvaluationsPerSecond() const {
    return reported_ / busy_seconds_ * static_cast<double>(threads_);
  }
  void Forget(const Chunk_t* chunk) {
    const auto at = std::find(outstanding_.begin(), outstanding_.end(), chunk);
    if (at == outstanding_.end()) return;
    held_ -= chunk->count;
    outstanding_.erase(at);
  }
  Status Fault(const std::string& what) const {
    return Status::Error("process " + std::to_string(rank_) + " " + what);
  }

  RemoteProcesses* const all_;
  const int rank_;
  const uint64_t threads_;
  const uint64_t smallest_;
  const uint64_t largest_;
  const uint64_t first_;
  const double span_seconds_;
  const int collect_every_us_;
  int pass_ = 0;
  std::vector<Chunk_t*> outstanding_;  // sent, not finished nor cancelled
  uint64_t held_ = 0;                  // their evaluations
  uint64_t candidates_seen_ = 0;       // the others' count as of the last fill
  int ramp_ = 0;                       // halvings of its next span
  int in_fill_ = 0;                    // spans launched in this fill
  // Evaluations reported and the thread-seconds they took, each result
  // weighing a little less as later ones come.
  double reported_ = 0;
  double busy_seconds_ = 0;
};

Status RemoteProcess::OnResult(const SpanResult_t& r) {
  // A span dropped before its result came is no longer looked for.
  Chunk_t* chunk = nullptr;
  for (Chunk_t* c : outstanding_) {
    if (c->order == r.id) chunk = c;
  }
  if (chunk == nullptr) return Status::Ok();
  ChunkOutcome_t& found = chunk->outcome;
  if (r.has_candidate) {
    if (r.evaluated == 0) return Fault("reported an empty candidate");
    // The candidate is grown again here, where it is committed.
    Cthistle_state plant(0);  // every level set by the season
    chunk->pass->season->Grow(r.candidate.plan, &plant);
    if (!plant.ReachesMatchLevel() || plant.Value() != r.candidate_key) {
      return Fault("reported a candidate that process 0 does not grow alike");
    }
    found.candidate = r.candidate;
    found.candidate_plant = plant;
    all_->CountCandidate();
  } else {
    // The sequence ends in the span exactly when the chain found so.
    if (r.ends_sequence != found.end.done || (!found.end.done && r.evaluated != chunk->count)) {
      return Fault("evaluated " + std::to_string(r.evaluated) + " of a span of " +
                   std::to_string(chunk->count));
    }
    // At the end of the sequence the cursor is where the last evaluation
    // left it, as in the serial pass; the chain's skip runs past it.
    if (r.ends_sequence) found.end = r.end;
  }
  found.evaluated = r.evaluated;
  found.has_candidate = r.has_candidate;
  if (r.evaluated > 0 && r.busy_us > 0) {
    constexpr double kKept = 0.75;
    reported_ = kKept * reported_ + static_cast<double>(r.evaluated);
    busy_seconds_ = kKept * busy_seconds_ + static_cast<double>(r.busy_us) * 1e-6;
  }
  Forget(chunk);
  chunk->finished.store(true, std::memory_order_release);
  return Status::Ok();
}

RemoteProcesses::RemoteProcesses(Link* link, const std::vector<int>& threads,
                                 const SpanSizes_t& sizes, double span_seconds, bool local_work,
                                 DistributedCounters_t* counters)
    : link_(link), counters_(counters) {
  processes_.resize(threads.size());
  for (size_t r = 1; r < threads.size(); ++r) {
    processes_[r].reset(
        new RemoteProcess(this, static_cast<int>(r), threads[r], sizes, span_seconds, local_work));
  }
}

RemoteProcesses::~RemoteProcesses() = default;

std::vector<ChunkExecutor*> RemoteProcesses::executors() const {
  std::vector<ChunkExecutor*> all;
  for (size_t r = 1; r < processes_.size(); ++r) all.push_back(processes_[r].get());
  return all;
}

void RemoteProcesses::Send(int to, const std::vector<uint64_t>& words) {
  if (!error_.ok()) return;
  ++counters_->messages_sent;
  Status status = link_->Send(to, words);
  if (!status.ok()) {
    error_ = Status::Error("cannot reach process " + std::to_string(to) + ": " + status.message());
  }
}

Status RemoteProcesses::Pump(int rank) {
  if (rank != 1) return error_;
  int from = 0;
  while (error_.ok() && link_->Receive(&from, &message_)) {
    ++counters_->messages_received;
    if (from <= 0 || from >= static_cast<int>(processes_.size())) {
      error_ = Status::Error("unexpected message from process " + std::to_string(from));
      break;
    }
    SpanResult_t result;
    Status status = ReadResultMessage(message_, &result);
    if (status.ok()) status = processes_[static_cast<size_t>(from)]->OnResult(result);
    if (!status.ok()) {
      error_ = status.message().rfind("process ", 0) == 0
                   ? status
                   : Status::Error("process " + std::to_string(from) + " sent a " +
                                   status.message());
    }
  }
  return error_;
}

}  // namespace

Status RunDistributedSearch(const RunSettings_t& settings, WorkerPool* pool,
                            const SearchHooks_t& hooks, Link* link, ResultSink* sink,
                            SearchState_t* state, SearchProgress_t* where, const SpanSizes_t& sizes,
                            DistributedCounters_t* counters) {
  SearchProgress_t progress;
  if (where == nullptr) where = &progress;
  *where = SearchProgress_t();
  DistributedCounters_t own_counters;
  if (counters == nullptr) counters = &own_counters;

  // 1. Every process says how many threads it has.
  std::vector<int> threads(static_cast<size_t>(link->size()), 0);
  threads[0] = pool->size();
  std::vector<uint64_t> message;
  for (int heard = 1; heard < link->size();) {
    int from = 0;
    if (!link->Receive(&from, &message)) {
      if (hooks.stop != nullptr && hooks.stop->load()) {
        where->interrupted = true;
        return Status::Ok();
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      continue;
    }
    if (message.size() != 2 || message[0] != static_cast<uint64_t>(MessageKind::kHello) ||
        from <= 0 || from >= link->size() || threads[from] != 0 || message[1] == 0) {
      return Status::Error("process " + std::to_string(from) + " sent a malformed greeting");
    }
    threads[from] = static_cast<int>(message[1]);
    ++heard;
  }

  // 2. The threaded search's passes and chain, with the other processes as
  //    executors beside process 0's threads. They outlive the search.
  const double span_seconds = sizes.span_seconds > 0
                                  ? sizes.span_seconds
                                  : std::max(
                                        kLeastSpanSeconds,
                                        kSpanSecondsPerProcess * static_cast<double>(link->size()));
  const bool local_work = link->size() <= sizes.local_work_up_to;
  counters->span_seconds = span_seconds;
  counters->local_work = local_work;
  RemoteProcesses remotes(link, threads, sizes, span_seconds, local_work, counters);
  SearchOptions_t options;
  options.evaluator = Evaluator_t::kFast;
  options.pool = pool;
  options.hooks = hooks;
  options.executors = remotes.executors();
  options.sizes.first = sizes.first;
  options.sizes.local_largest = sizes.local_largest;
  options.sizes.local_window = sizes.local_window;
  options.sizes.local = local_work;
  ChainCounters_t chain;
  options.counters = &chain;
  Status status = RunSearch(settings, options, sink, state, where);
  counters->spans_local = chain.launched - counters->spans_remote;
  counters->start_overs = chain.late + chain.not_new;
  counters->wasted_local = chain.wasted;
  return status;
}

Status StopWorkers(Link* link, int exit_status) {
  Status first;
  for (int r = 1; r < link->size(); ++r) {
    Status status = link->Send(r, {static_cast<uint64_t>(MessageKind::kStop),
                                   static_cast<uint64_t>(static_cast<int64_t>(exit_status))});
    if (!status.ok() && first.ok()) {
      first = Status::Error("cannot reach process " + std::to_string(r) + ": " + status.message());
    }
  }
  return first;
}

namespace {

// How long the serving thread waits at most for a piece while its threads
// have pieces queued, and while they have none.
constexpr int kQueuedWaitUs = 2000;
constexpr int kDryWaitUs = 200;

// ServeDistributedSearch's loop, on `*evaluator`; counts its waits.
Status Serve(const RunSettings_t& settings, SpanEvaluator* evaluator, Link* link,
             const std::atomic<bool>* stop, int* exit_status, uint64_t* waits) {
  Status status;
  bool in_pass = false;
  std::vector<uint64_t> message;
  std::vector<SpanResult_t> done;
  Span_t span;
  for (;;) {
    // 1. What process 0 sent, in order.
    bool any = false;
    int from = 0;
    while (link->Receive(&from, &message)) {
      any = true;
      const MessageKind kind = message.empty() ? MessageKind::kHello
                                               : static_cast<MessageKind>(message[0]);
      if (from != 0)
        return Status::Error("unexpected message from process " + std::to_string(from));
      if (kind == MessageKind::kPass && message.size() == 2 &&
          (message[1] == 1 || message[1] == 2)) {
        evaluator->BeginPass(PassSettings_t(settings, static_cast<int>(message[1])));
        in_pass = true;
      } else if (kind == MessageKind::kSpan && in_pass) {
        status = ReadSpanMessage(message, &span);
        if (!status.ok()) return status;
        evaluator->Submit(span);
      } else if (kind == MessageKind::kCancel && message.size() == 2) {
        evaluator->Cancel(message[1]);
      } else if (kind == MessageKind::kStop && message.size() == 2) {
        *exit_status = static_cast<int>(static_cast<int64_t>(message[1]));
        return Status::Ok();
      } else {
        return Status::Error("malformed message from process 0");
      }
    }
    // 2. The spans that are done, back to process 0.
    done.clear();
    evaluator->TakeDone(&done);
    for (const SpanResult_t& result : done) {
      status = link->Send(0, ResultMessage(result));
      if (!status.ok()) return status;
    }
    // 3. This process ends by itself.
    if (stop != nullptr && stop->load()) return Status::Ok();
    // Until a span is done, the threads take the last piece queued, or a
    // while: what comes from process 0 is looked for only then. While
    // pieces are queued that is seldom, since a wake-up is a system call
    // and the next span is not needed yet (a cancel waits that long too);
    // once the threads have taken them all, the next span is wanted now.
    if (!any && done.empty()) {
      ++*waits;
      const bool queued = evaluator->open_spans() > 0 && !evaluator->running_dry();
      evaluator->WaitForPiece(std::chrono::microseconds(queued ? kQueuedWaitUs : kDryWaitUs));
    }
  }
}

}  // namespace

Status ServeDistributedSearch(const RunSettings_t& settings, WorkerPool* pool, Link* link,
                              const std::atomic<bool>* stop, int* exit_status,
                              ServeCounters_t* counters) {
  *exit_status = -1;
  Status status = link->Send(
      0, {static_cast<uint64_t>(MessageKind::kHello), static_cast<uint64_t>(pool->size())});
  if (!status.ok()) return status;
  const auto began = std::chrono::steady_clock::now();
  SpanEvaluator evaluator(pool);
  uint64_t waits = 0;
  status = Serve(settings, &evaluator, link, stop, exit_status, &waits);
  if (counters != nullptr) {
    evaluator.AddCounters(counters);
    counters->waits += waits;
    counters->serving_us += static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                              began)
            .count());
  }
  return status;
}

}  // namespace thistle
