#ifndef THISTLE_SEARCH_CHUNK_CHAIN_H_
#define THISTLE_SEARCH_CHUNK_CHAIN_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "fast/fast_season.h"
#include "fast/lead_table.h"
#include "fast/season_memo.h"
#include "model/thistle_state.h"
#include "search/chunk_eval.h"
#include "search/cursor.h"
#include "search/known_keys.h"
#include "search/pass_run.h"
#include "search/settings.h"
#include "search/worker_pool.h"

// Ways to force the chain's rare commit paths, for tests. All off in use.
struct ChainKnobs_t {
  // Wait for every chunk in flight before each step, and commit only in a
  // round that resolved no candidate: the chain's course no longer depends
  // on timing.
  bool lockstep = false;
  // Never resolve the front chunk's candidate: it is committed unresolved,
  // as when it finishes just after the resolving step has looked.
  bool late_candidates = false;
  // Launch chunks without the keys of the resolved candidates before them,
  // so that they may stop at a candidate that turns out not new.
  bool forget_pending_keys = false;
};

// How often the chain went back to its committed point, and what the
// speculation cost.
struct ChainCounters_t {
  uint64_t late = 0;                // a candidate committed before it was resolved
  uint64_t not_new = 0;             // a candidate committed as not new after all
  uint64_t resolved = 0;            // candidates the chain went on from
  uint64_t dropped_chunks = 0;      // chunks dropped, run or not
  uint64_t dropped_candidates = 0;  // candidates found in chunks dropped later
  uint64_t wasted = 0;              // evaluations made in dropped chunks
  uint64_t taken_over = 0;          // chunks a pass took over from the one before
};

// The parallel pass. Workers evaluate chunks of consecutive evaluations on
// the assumption that none is new, and stop a chunk at its first candidate:
// a plan reaching 80 whose key is not known yet. The calling thread keeps
// the chunks in flight as a chain in sequence order, each starting where the
// one before it ends, and commits them strictly in that order. At a new
// result the stride falls back to 1, so the evaluations after it differ from
// what the chunks after it assumed. As soon as a candidate turns up, those
// chunks are dropped and the chain goes on from the candidate, taking its
// key as known: it will be new unless a chunk before it has a candidate too,
// which in turn drops everything after that one. So a chunk that survives
// to its commit was evaluated with exactly the keys known at that point, and
// its candidate is new; the commit checks this, and starts over from there
// should it ever not hold. The chain does not stop at the end of a pass's
// sequence when it is given the next pass: it runs on from the next pass's
// start, with that pass's settings and tables, so that the workers need
// not wait while the last candidates of a pass are resolved and its last
// chunks committed. Those chunks stay in flight across the boundary, and
// the next pass takes them over; a candidate before the end drops them as
// it drops any chunk after it.
//
// Thread safety: the chain and its chunk lists belong to the calling
// thread. A chunk's inputs (start, count, keys, pass context) are written
// before it is submitted to the pool, whose queue lock publishes them; the
// worker then writes its results and sets `finished` with release order
// under `mutex_`, and the calling thread reads the results only after an
// acquire load of `finished` has seen it set. The worker wakes the calling
// thread only for a chunk that it may be waiting on: `awaited_`, the order
// of the front chunk, is set by the calling thread under `mutex_` before it
// looks whether it must wait, and read by the worker under `mutex_`, so
// either the calling thread sees the chunk finished or the worker sees it
// awaited; `draining_` works the same way for Drain, which waits for every
// dropped chunk. `cancelled` is a hint read relaxed, and so is
// `first_candidate_`: a worker that meets a candidate lowers it (relaxed
// compare-exchange) to its chunk's order, and a chunk of the same epoch
// later in order stops at its next look, since the calling thread will
// drop it whatever that candidate turns out to be (a new result drops what
// follows it, anything else starts over). An epoch ends
// whenever the chain drops chunks or goes on from a new point; chunks
// launched after that are not stopped by a candidate of an older one. A
// chunk is reused or freed only once finished. Each worker uses the memo of
// its own index, and clears it when a chunk of another pass comes (the
// pass's serial against memo_serials_, the worker's own); the lead table of
// a pass is shared (see its rules).
class SpeculativeChain {
 public:
  // A chain that runs its chunks on `pool`, which must outlive it.
  SpeculativeChain(WorkerPool* pool, const ChainKnobs_t& knobs = ChainKnobs_t());
  // Waits for every chunk still running.
  ~SpeculativeChain();

  SpeculativeChain(const SpeculativeChain&) = delete;
  SpeculativeChain& operator=(const SpeculativeChain&) = delete;

  // The tables and settings of the pass after the one that runs, for its
  // first chunks: they live until that pass has run too.
  struct NextPass_t {
    const PassSettings_t* settings = nullptr;
    const FastSeason* season = nullptr;
    LeadTable* leads = nullptr;
  };

  // Runs one pass from the run's state with `season` and `leads` (shared by
  // the workers), leaving the state as the serial pass would. Returns false
  // when stopped early. With `next`, the workers go on into the next pass's
  // sequence once this one's is handed out, as if nothing new turned up
  // before its end; when the next call runs that pass with those very
  // settings and tables, from where they started, it takes over its chunks
  // in flight. `season`, `leads` and run->settings() must then be the
  // objects `next` gave.
  bool RunPass(PassRun* run, const FastSeason& season, LeadTable* leads,
               const NextPass_t* next = nullptr);

  const ChainCounters_t& counters() const { return counters_; }

  // Most bytes the memos of all workers take together: at 15 workers 2,048
  // slots each, which ran as fast as 4,096 there, and room for the lead
  // tables' runs within the process's budget.
  static constexpr size_t kMemoBytes = 8u << 20;

  // Memo slots for each of `workers` memos, so that all of them together
  // stay within kMemoBytes.
  static int MemoSlots(int workers);

 private:
  // What every chunk of a pass reads; lives through the pass.
  struct PassContext_t {
    const PassSettings_t* settings;
    const FastSeason* season;
    LeadTable* leads;
    std::atomic<uint64_t>* first_candidate;  // the chain's first_candidate_
    uint64_t serial;                         // tells the passes apart, for the workers' memos
  };

  struct Chunk_t {
    // Inputs, set before it is submitted.
    const PassContext_t* context = nullptr;
    Cursor_t start;
    uint64_t count = 0;
    KnownKeys known;               // keys committed when it was launched
    std::vector<int> extra_known;  // candidate keys of the chunks before it
    uint64_t order = 0;            // epoch (high half), then launch number
    std::atomic<bool> cancelled{false};
    // Results, written by the worker before `finished` is set.
    std::atomic<bool> finished{false};
    bool ran = false;  // not dropped before it started
    uint64_t evaluated = 0;
    bool has_candidate = false;
    Cursor_t candidate;  // cursor at the candidate, before it is stepped
    Cthistle_state candidate_plant;
    Cursor_t end;  // cursor after the chunk (no candidate)
    // The calling thread's: the chain after it starts from its candidate.
    bool resolved = false;

    bool Known(int key) const;
  };

  // Chunks start small after each candidate, to find the next one soon,
  // and double. The largest is a few milliseconds of work: long enough that
  // a worker's memo, which learns from the plans just before, answers
  // nearly as often as on one thread (smaller chunks left the threads
  // ticking measurably more than one thread; docs/experiments.md, the
  // fourth step).
  static constexpr uint64_t kFirstChunk = 8;
  static constexpr uint64_t kLargestChunk = 8192;

  // The window: chunks of the largest size in flight for each worker (and
  // two more), and the most of them in all. The chain commits in order, so
  // a worker that the system takes off its core while it runs the front
  // chunk holds every commit up; the other workers go on with the chunks
  // after it only as far as the window reaches. With two a worker, a few
  // milliseconds of work, a machine busy with other processes kept them
  // waiting; eight a worker bring them close to their share of the cores
  // (docs/experiments.md, the eleventh step).
  // The cap keeps the chunks of hundreds of workers (about 2 KiB each)
  // within the memory bound.
  static constexpr size_t kWindowPerWorker = 8;
  static constexpr size_t kMostWindow = 1024;

  // The worker's side: evaluates the chunk from its start, with the
  // worker's memo, which `*memo_serial` says which pass it has learnt
  // from.
  static void RunChunk(Chunk_t* chunk, SeasonMemo* memo, uint64_t* memo_serial);
  // Whether a chunk of `order` is sure to be dropped for a candidate before
  // it; and makes a candidate in it known to the chunks after it.
  static bool Superseded(const std::atomic<uint64_t>& first, uint64_t order);
  static void MetCandidate(std::atomic<uint64_t>* first, uint64_t order);

  // 1. Launches chunks from the chain's end until the window is full.
  void FillWindow();
  // 2. Waits until the calling thread has something to do, polling the run
  //    now and then. Returns false when the run must stop.
  bool Wait(PassRun* run);
  // 3. Makes the first unresolved candidate the chain's new start, dropping
  //    the chunks after it. Returns whether there was one.
  bool ResolveFirstCandidate();
  // 4. Commits the finished chunks at the front of the chain. Returns false
  //    when the run must stop.
  bool CommitFront(PassRun* run);

  // Adds a chunk of `count` evaluations from `start` at the chain's end,
  // its task to `launching_`.
  void Launch(const Cursor_t& start, uint64_t count);
  // Drops the chunks in flight from position `first` on.
  void DropFrom(size_t first);
  // Waits until every dropped chunk has stopped; recycles them.
  void Drain();
  // Counts what a dropped, finished chunk cost.
  void Recycle(Chunk_t* chunk);
  // Whether the calling thread has something to do.
  bool Ready() const;
  // Drops the whole chain and goes on from the committed point.
  void StartOver();
  // Moves `ahead_`, at the end of this pass's sequence, to the start of
  // the next pass's, when there is one to go on into. Returns whether it
  // did.
  bool AheadIntoNextPass();

  WorkerPool* const pool_;
  const ChainKnobs_t knobs_;
  std::vector<std::unique_ptr<SeasonMemo>> memos_;  // one per worker
  // The serial of the pass each worker's memo has learnt from; each entry
  // is read and written by its worker only.
  std::vector<uint64_t> memo_serials_;

  std::mutex mutex_;
  // A chunk finished that the calling thread waits on: the front one, one
  // with a candidate, or (while it drains) a dropped one.
  std::condition_variable done_cv_;
  uint64_t awaited_ = 0;   // order of the front chunk; guarded by mutex_
  bool draining_ = false;  // Drain waits for dropped chunks; guarded by mutex_

  // The calling thread's.
  // The contexts of the pass being committed and of the next one, which
  // chunks may run into; each chunk points to that of its pass.
  PassContext_t contexts_[2] = {};
  PassContext_t* here_ = &contexts_[0];
  PassContext_t* next_ = nullptr;  // none: the chain stops at this pass's end
  uint64_t serial_ = 0;            // of the newest context
  PassRun* run_ = nullptr;
  Cursor_t ahead_;                                   // where the chain's next chunk starts
  const PassContext_t* ahead_pass_ = &contexts_[0];  // the pass that ahead_ is in
  uint32_t epoch_ = 1;
  uint32_t launched_ = 0;
  // Order of the first chunk known to have met a candidate (see above).
  std::atomic<uint64_t> first_candidate_{0};
  uint64_t chunk_size_ = kFirstChunk;
  std::deque<std::unique_ptr<Chunk_t>> in_flight_;  // the chain, in order
  std::vector<std::unique_ptr<Chunk_t>> dropped_;   // may still be running
  std::vector<std::unique_ptr<Chunk_t>> spare_;
  std::vector<WorkerPool::Task> launching_;  // tasks of chunks not yet submitted
  ChainCounters_t counters_;
};

#endif  // THISTLE_SEARCH_CHUNK_CHAIN_H_
