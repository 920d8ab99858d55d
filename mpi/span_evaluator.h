#ifndef THISTLE_MPI_SPAN_EVALUATOR_H_
#define THISTLE_MPI_SPAN_EVALUATOR_H_

// Spans: chunks of process 0's chain that another process evaluates on its own
// threads.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "fast/fast_season.h"
#include "fast/lead_table.h"
#include "fast/season_memo.h"
#include "search/chunk_chain.h"
#include "search/chunk_eval.h"
#include "search/cursor.h"
#include "search/known_keys.h"
#include "search/pass_context.h"
#include "search/settings.h"
#include "search/worker_pool.h"

namespace thistle {

// A span of the sequence that one process evaluates speculatively: a chunk
// of process 0's chain, sent to it. Up to `count` evaluations from `start`,
// stopping at the first candidate, with the keys the chunk takes as known.
struct Span_t {
  uint64_t id = 0;  // the chunk's order
  Cursor_t start;
  uint64_t count = 0;
  ChunkKeys_t keys;
};

// What a span found, as it goes back on the wire: its chunk's outcome with
// the candidate's key in place of its plant, which process 0 grows again.
struct SpanResult_t {
  uint64_t id = 0;
  uint64_t evaluated = 0;
  bool has_candidate = false;
  Cursor_t candidate;  // cursor at the candidate, before it is stepped
  int candidate_key = -1;
  // The sequence ended in the span (no candidate): the cursor after its
  // last evaluation.
  bool ends_sequence = false;
  Cursor_t end;
  // Microseconds its process's threads spent evaluating it, summed over
  // them: process 0 learns from it how fast that process goes.
  uint64_t busy_us = 0;
};

// What a process other than 0 did with its spans, for the figures.
struct ServeCounters_t {
  uint64_t spans = 0;           // spans it was sent
  uint64_t reported = 0;        // of them, evaluated and reported
  uint64_t pieces = 0;          // pieces its threads ran
  uint64_t evaluated = 0;       // evaluations its threads made
  uint64_t evaluated_kept = 0;  // of them, in the spans reported, up to their end
  uint64_t busy_us = 0;         // its threads' time in pieces, summed
  uint64_t waits = 0;           // times the serving thread waited for a piece
  uint64_t serving_us = 0;      // from its first message to its last
};

// The other processes' side: evaluates spans on the threads of a pool, each cut into pieces that
// the threads take in sequence order, with a memo per thread and, per pass, one context (its
// tables shared by them). A piece that meets a candidate cancels the pieces after it in its span.
//
// Thread safety: every member function belongs to the owning thread. A
// piece's inputs are written before it is submitted (the pool's queue lock
// publishes them); the worker writes its outcome, then sets `finished` with
// release order under `mutex_`; the owner reads an outcome only after an
// acquire load of `finished` has seen it set. `cancelled` flags are hints,
// stored and read relaxed. Spans are freed only once all their pieces are
// finished. A worker that wakes the owner sets `woken_` under `mutex_`, so
// that a wake-up before the owner's next wait ends that wait at once;
// `unstarted_` is counted relaxed, a hint for how long the owner waits.
class SpanEvaluator {
 public:
  // Runs on `pool`, which must outlive it.
  explicit SpanEvaluator(WorkerPool* pool);
  // Cancels every span and waits for their pieces.
  ~SpanEvaluator();

  SpanEvaluator(const SpanEvaluator&) = delete;
  SpanEvaluator& operator=(const SpanEvaluator&) = delete;

  int threads() const { return pool_->size(); }

  // Drops every span and starts pass `settings` (copied) with fresh
  // tables and cleared memos.
  void BeginPass(const PassSettings_t& settings);
  // Drops every span and waits until no piece runs.
  void Quiesce();
  // Queues a span of the current pass.
  void Submit(const Span_t& span);
  // Drops the span `id` (if still here); it will not be reported.
  void Cancel(uint64_t id);
  // Appends the results of the spans that are complete, in any order.
  void TakeDone(std::vector<SpanResult_t>* done);
  // Waits until a span can be reported or the threads take the last piece
  // queued, at most `wait`; at once if either happened since the last
  // wait.
  void WaitForPiece(std::chrono::microseconds wait) EXCLUDES(mutex_);
  // Spans submitted and not yet reported or cancelled.
  size_t open_spans() const { return spans_.size(); }
  // Whether every piece submitted has been taken by a thread: with no
  // more spans, the threads run dry once those end.
  bool running_dry() const { return unstarted_.load(std::memory_order_relaxed) == 0; }
  // Counts so far (the threads' sums read relaxed: figures, not state).
  void AddCounters(ServeCounters_t* counters) const;

  // Evaluations per piece, at most: as many as the local threads' largest
  // chunks, for the same reason. A thread's memo learns from the plans just
  // before, and the pieces a thread takes are not next to each other, so
  // each starts with a memo that knows little of it; shorter pieces left a
  // process ticking measurably more than one process of as many threads.
  static constexpr uint64_t kLargestPiece = ChainSizes_t().local_largest;

 private:
  struct SpanState_t;
  struct Piece_t {
    SpanState_t* span = nullptr;
    size_t index = 0;
    Cursor_t start;
    uint64_t count = 0;
    std::atomic<bool> cancelled{false};
    std::atomic<bool> finished{false};
    ChunkOutcome_t outcome;
    uint64_t busy_ns = 0;  // the worker's time on it; written before `finished`
  };
  struct SpanState_t {
    Span_t span;
    std::vector<std::unique_ptr<Piece_t>> pieces;
    bool cancelled = false;
  };

  void RunPiece(Piece_t* piece, int worker) EXCLUDES(mutex_);
  // Whether every piece of `span` has finished.
  static bool AllFinished(const SpanState_t& span);
  // Whether `span` can be reported once its piece `done` has finished: its
  // pieces have finished up to the first candidate, the end of the sequence
  // or its last.
  static bool Complete(const SpanState_t& span, const Piece_t* done);
  // Frees the retired spans whose pieces have all finished.
  void Reap();
  // Waits until every piece of every span, open or retired, has finished.
  void Drain() EXCLUDES(mutex_);

  WorkerPool* const pool_;
  std::vector<std::unique_ptr<SeasonMemo>> memos_;  // one per worker

  // A worker sets `finished` and notifies under it, and the owner looks at
  // the flags under it before it waits, so that no notification is missed.
  Mutex mutex_;
  // A span can be reported, or (while the owner drains) a piece finished.
  // Waking the owner is a system call: not for every piece.
  CondVar piece_cv_;
  bool draining_ GUARDED_BY(mutex_) = false;
  // Set with each notification of piece_cv_, cleared by the owner's wait.
  bool woken_ GUARDED_BY(mutex_) = false;
  // Pieces submitted that no thread has taken yet.
  std::atomic<size_t> unstarted_{0};

  // The owner's; workers read the context `pass_` points to (and the
  // settings it points to) through the pieces of the pass, which all
  // finish before they change.
  std::unique_ptr<PassSettings_t> settings_;
  PassTables tables_;
  const PassContext_t* pass_ = nullptr;
  std::vector<std::unique_ptr<SpanState_t>> spans_;    // open, oldest first
  std::vector<std::unique_ptr<SpanState_t>> retired_;  // reported or cancelled
  ServeCounters_t counters_;                           // the owner's counts
  // The workers' sums, for the counters.
  std::atomic<uint64_t> evaluated_{0};
  std::atomic<uint64_t> busy_ns_{0};
};

}  // namespace thistle

#endif  // THISTLE_MPI_SPAN_EVALUATOR_H_
