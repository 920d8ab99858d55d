#include "mpi/distributed_search.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "model/season.h"
#include "mpi/span_evaluator.h"
#include "mpi/wire.h"
#include "plan/sun_levels.h"
#include "search/cursor.h"
#include "search/pass_run.h"
#include "search/search.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// Spans a process holds at once: its threads go on with the next while the
// result of one travels.
constexpr int kLocalDepth = 4;
constexpr int kRemoteDepth = 2;
// Longest the committing loop goes without looking at the hooks.
constexpr double kPollSeconds = 0.02;

// The chain of spans of one pass, on process 0; see the header. Process 0
// is executor 0 (its own SpanEvaluator), process r executor r. Everything
// here belongs to the committing thread.
class DistributedChain {
 public:
  DistributedChain(Link* link, SpanEvaluator* local, const std::vector<int>& threads,
                   const SpanSizes_t& sizes, DistributedCounters_t* counters)
      : link_(link),
        local_(local),
        threads_(threads),
        sizes_(sizes),
        counters_(counters),
        outstanding_(threads.size(), 0) {
    for (int e = 0; e < static_cast<int>(threads.size()); ++e) {
      largest_ = std::max(largest_, Largest(e));
    }
  }

  // Starts pass `settings` on every process.
  Status BeginPass(const PassSettings_t& settings) {
    for (int r = 1; r < link_->size(); ++r) {
      Status status = Send(
          r, {static_cast<uint64_t>(MessageKind::kPass), static_cast<uint64_t>(settings.pass)});
      if (!status.ok()) return status;
    }
    local_->BeginPass(settings);
    return Status::Ok();
  }

  // Runs the pass from the run's state; `*stopped` when it ended early.
  Status RunPass(PassRun* run, bool* stopped);

 private:
  struct Live_t {
    Span_t span;
    int executor = 0;
    Cursor_t end;  // where the span ends when it meets no candidate
    bool finished = false;
    SpanResult_t result;
    bool resolved = false;  // the chain after it starts from its candidate
  };

  Status Send(int to, const std::vector<uint64_t>& words) {
    ++counters_->messages_sent;
    Status status = link_->Send(to, words);
    if (!status.ok()) {
      return Status::Error("cannot reach process " + std::to_string(to) + ": " + status.message());
    }
    return status;
  }

  uint64_t First() const {
    return std::max<uint64_t>(1, sizes_.first * static_cast<uint64_t>(threads_[0]));
  }
  int Depth(int e) const { return e == 0 ? kLocalDepth : kRemoteDepth; }
  uint64_t Smallest(int e) const {
    return e == 0 ? 1 : sizes_.remote_smallest * static_cast<uint64_t>(threads_[e]);
  }
  uint64_t Largest(int e) const {
    const uint64_t t = static_cast<uint64_t>(threads_[e]);
    return std::max<uint64_t>(1, e == 0 ? sizes_.local_largest * t : sizes_.remote_largest * t);
  }

  Status Fill();
  Status Launch(int executor, uint64_t count);
  Status DropFrom(size_t first);
  Status Receive(bool* any);
  Status OnResult(int from, const SpanResult_t& result);
  bool Ready() const;
  Status Resolve(bool* resolved);
  Status CommitFront(PassRun* run, bool* stopped);

  Link* const link_;
  SpanEvaluator* const local_;
  const std::vector<int> threads_;  // per process
  const SpanSizes_t sizes_;
  DistributedCounters_t* const counters_;
  std::vector<int> outstanding_;  // spans live on each process, unfinished
  uint64_t largest_ = 0;

  const PassSettings_t* settings_ = nullptr;
  PassRun* run_ = nullptr;
  Cursor_t ahead_;
  uint64_t span_size_ = 0;
  uint64_t next_id_ = 1;
  std::deque<Live_t> in_flight_;
  std::vector<SpanResult_t> local_done_;
  std::vector<uint64_t> message_;
};

Status DistributedChain::Fill() {
  while (!ahead_.done) {
    // 1. The process with room and the fewest spans that takes this size.
    int best = -1;
    for (int e = 0; e < static_cast<int>(threads_.size()); ++e) {
      if (outstanding_[e] >= Depth(e)) continue;
      if (span_size_ < Smallest(e)) continue;
      if (best < 0 || outstanding_[e] < outstanding_[best]) best = e;
    }
    if (best < 0) return Status::Ok();
    // 2. A span of its size from the chain's end.
    const uint64_t count = std::min(span_size_, Largest(best));
    Status status = Launch(best, count);
    if (!status.ok()) return status;
    span_size_ = std::min(span_size_ * 2, largest_);
  }
  return Status::Ok();
}

Status DistributedChain::Launch(int executor, uint64_t count) {
  Live_t live;
  live.span.id = next_id_++;
  live.span.start = ahead_;
  live.span.count = count;
  live.span.known = run_->state()->known;
  for (const Live_t& before : in_flight_) {
    if (before.resolved) live.span.extra_known.push_back(before.result.candidate_key);
  }
  live.executor = executor;
  SkipCursor(&ahead_, count, *settings_);
  live.end = ahead_;
  if (executor == 0) {
    local_->Submit(live.span);
    ++counters_->spans_local;
  } else {
    Status status = Send(executor, SpanMessage(live.span));
    if (!status.ok()) return status;
    ++counters_->spans_remote;
  }
  ++outstanding_[executor];
  in_flight_.push_back(std::move(live));
  return Status::Ok();
}

Status DistributedChain::DropFrom(size_t first) {
  while (in_flight_.size() > first) {
    Live_t& live = in_flight_.back();
    if (!live.finished) {
      --outstanding_[live.executor];
      if (live.executor == 0) {
        local_->Cancel(live.span.id);
      } else {
        Status status = Send(live.executor,
                             {static_cast<uint64_t>(MessageKind::kCancel), live.span.id});
        if (!status.ok()) return status;
      }
    }
    in_flight_.pop_back();
  }
  return Status::Ok();
}

Status DistributedChain::OnResult(int from, const SpanResult_t& result) {
  // A span dropped before its result came is no longer looked for.
  for (Live_t& live : in_flight_) {
    if (live.span.id != result.id) continue;
    if (live.executor != from || live.finished) {
      return Status::Error("process " + std::to_string(from) + " reported span " +
                           std::to_string(result.id) + " out of turn");
    }
    live.finished = true;
    live.result = result;
    --outstanding_[from];
    return Status::Ok();
  }
  return Status::Ok();
}

Status DistributedChain::Receive(bool* any) {
  *any = false;
  int from = 0;
  while (link_->Receive(&from, &message_)) {
    *any = true;
    ++counters_->messages_received;
    SpanResult_t result;
    Status status = ReadResultMessage(message_, &result);
    if (!status.ok()) {
      return Status::Error("process " + std::to_string(from) + " sent a " + status.message());
    }
    status = OnResult(from, result);
    if (!status.ok()) return status;
  }
  local_done_.clear();
  local_->TakeDone(&local_done_);
  for (const SpanResult_t& result : local_done_) {
    *any = true;
    Status status = OnResult(0, result);
    if (!status.ok()) return status;
  }
  return Status::Ok();
}

bool DistributedChain::Ready() const {
  if (in_flight_.empty()) return true;
  if (in_flight_.front().finished) return true;
  for (const Live_t& live : in_flight_) {
    if (live.finished && live.result.has_candidate && !live.resolved) return true;
  }
  return false;
}

Status DistributedChain::Resolve(bool* resolved) {
  *resolved = false;
  for (size_t i = 0; i < in_flight_.size(); ++i) {
    Live_t& live = in_flight_[i];
    if (!live.finished || !live.result.has_candidate || live.resolved) continue;
    // The spans after it assumed there was no candidate.
    Status status = DropFrom(i + 1);
    if (!status.ok()) return status;
    live.resolved = true;
    ahead_ = live.result.candidate;
    StepCursor(&ahead_, true, *settings_);
    span_size_ = First();
    *resolved = true;
    return Status::Ok();
  }
  return Status::Ok();
}

Status DistributedChain::CommitFront(PassRun* run, bool* stopped) {
  Cursor_t& committed = run->state()->cursor;
  while (!in_flight_.empty() && in_flight_.front().finished) {
    Live_t live = std::move(in_flight_.front());
    in_flight_.pop_front();
    const SpanResult_t& r = live.result;
    bool start_over = false;
    if (r.has_candidate) {
      if (r.evaluated == 0) return Status::Error("a span reported an empty candidate");
      // 1. The evaluations before the candidate are not new; the
      //    candidate is grown again here, where it is committed.
      run->CountEvaluations(r.evaluated - 1);
      committed = r.candidate;
      Cthistle_state plant;
      local_->Grow(committed.plan, &plant);
      if (!plant.ReachesMatchLevel() || plant.Value() != r.candidate_key) {
        return Status::Error("process " + std::to_string(live.executor) +
                             " reported a candidate that process 0 does not grow alike");
      }
      const bool is_new = run->Commit(plant, committed.plan);
      StepCursor(&committed, is_new, *settings_);
      // 2. The chain after it took it as new if it was resolved, and as
      //    no candidate otherwise.
      start_over = !is_new || !live.resolved;
    } else {
      // The sequence ends in the span exactly when the chain found so.
      if (r.ends_sequence != live.end.done || (!live.end.done && r.evaluated != live.span.count)) {
        return Status::Error("process " + std::to_string(live.executor) + " evaluated " +
                             std::to_string(r.evaluated) + " of a span of " +
                             std::to_string(live.span.count));
      }
      run->CountEvaluations(r.evaluated);
      // At the end of the sequence the cursor is where the last evaluation
      // left it, as in the serial pass; the chain's skip runs past it.
      committed = r.ends_sequence ? r.end : live.end;
    }
    if (start_over) {
      ++counters_->start_overs;
      Status status = DropFrom(0);
      if (!status.ok()) return status;
      ahead_ = committed;
      span_size_ = First();
    }
    if (!run->Poll()) {
      *stopped = true;
      return Status::Ok();
    }
    if (committed.done) break;
  }
  return Status::Ok();
}

Status DistributedChain::RunPass(PassRun* run, bool* stopped) {
  settings_ = &run->settings();
  run_ = run;
  ahead_ = run->state()->cursor;
  span_size_ = First();
  *stopped = false;
  Status status;
  Clock::time_point polled = Clock::now();
  while (status.ok() && !run->state()->cursor.done) {
    // 1. Spans for every process with room.
    status = Fill();
    if (!status.ok()) break;
    // 2. Results, until the front is finished or a candidate waits.
    bool any = false;
    status = Receive(&any);
    if (!status.ok()) break;
    if (!Ready()) {
      if (!any) local_->WaitForPiece(std::chrono::microseconds(link_->size() > 1 ? 100 : 5000));
      if (Since(polled) >= kPollSeconds) {
        polled = Clock::now();
        if (!run->Poll()) {
          *stopped = true;
          break;
        }
      }
      continue;
    }
    // 3. Go on from the first candidate, then commit the front.
    bool resolved = false;
    status = Resolve(&resolved);
    if (!status.ok()) break;
    status = CommitFront(run, stopped);
    if (*stopped) break;
  }
  Status dropped = DropFrom(0);
  run_ = nullptr;
  return status.ok() ? dropped : status;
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

  // 2. The passes, from where the state stands.
  SpanEvaluator local(pool);
  DistributedChain chain(link, &local, threads, sizes, counters);
  while (!state->complete()) {
    const int pass = state->pass == 0 ? 1 : state->pass;
    const PassSettings_t pass_settings(settings, pass);
    if (state->pass == 0) {
      EnterPass(1, state);
      if (hooks.before_output) hooks.before_output();
      sink->BeginPass(1);
    }
    Status status = chain.BeginPass(pass_settings);
    if (!status.ok()) return status;
    PassRun run(pass_settings, hooks, sink, state);
    bool stopped = false;
    status = chain.RunPass(&run, &stopped);
    // The globals change only while no thread of this process evaluates.
    local.Quiesce();
    *where = run.Progress();
    where->interrupted = run.stopped();
    if (!status.ok()) return status;
    status = sink->Flush();
    if (!status.ok()) return status;
    if (!run.save_status().ok()) return run.save_status();
    if (stopped) break;

    // 3. A finished pass hands over to the next, header and all at once,
    //    and the state at the boundary is offered for saving.
    if (pass == kPassCount) {
      state->pass = SearchState_t::kDone;
    } else {
      EnterPass(pass + 1, state);
      if (hooks.before_output) hooks.before_output();
      sink->BeginPass(pass + 1);
      if (hooks.save) {
        status = hooks.save(*state, true);
        if (!status.ok()) return status;
      }
      // A stop asked for while the pass ended is taken at the boundary.
      if (hooks.stop != nullptr && hooks.stop->load()) {
        const PassSettings_t next(settings, pass + 1);
        *where = PassRun(next, hooks, sink, state).Progress();
        where->interrupted = true;
        break;
      }
    }
  }
  return sink->Flush();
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

Status ServeDistributedSearch(const RunSettings_t& settings, WorkerPool* pool, Link* link,
                              const std::atomic<bool>* stop, double grace_seconds,
                              int* exit_status) {
  *exit_status = -1;
  Status status = link->Send(
      0, {static_cast<uint64_t>(MessageKind::kHello), static_cast<uint64_t>(pool->size())});
  if (!status.ok()) return status;
  SpanEvaluator evaluator(pool);
  bool in_pass = false;
  std::vector<uint64_t> message;
  std::vector<SpanResult_t> done;
  Span_t span;
  bool stopping = false;
  Clock::time_point stop_seen;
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
        evaluator.BeginPass(PassSettings_t(settings, static_cast<int>(message[1])));
        in_pass = true;
      } else if (kind == MessageKind::kSpan && in_pass) {
        status = ReadSpanMessage(message, &span);
        if (!status.ok()) return status;
        evaluator.Submit(span);
      } else if (kind == MessageKind::kCancel && message.size() == 2) {
        evaluator.Cancel(message[1]);
      } else if (kind == MessageKind::kStop && message.size() == 2) {
        *exit_status = static_cast<int>(static_cast<int64_t>(message[1]));
        return Status::Ok();
      } else {
        return Status::Error("malformed message from process 0");
      }
    }
    // 2. The spans that are done, back to process 0.
    done.clear();
    evaluator.TakeDone(&done);
    for (const SpanResult_t& result : done) {
      status = link->Send(0, ResultMessage(result));
      if (!status.ok()) return status;
    }
    // 3. A signal here: process 0 has most likely had one too and ends the
    //    run; if it does not, this process ends by itself.
    if (stop != nullptr && stop->load()) {
      if (!stopping) {
        stopping = true;
        stop_seen = Clock::now();
      } else if (Since(stop_seen) > grace_seconds) {
        return Status::Ok();
      }
    }
    if (!any && done.empty()) evaluator.WaitForPiece(std::chrono::microseconds(100));
  }
}
