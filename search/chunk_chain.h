#ifndef THISTLE_SEARCH_CHUNK_CHAIN_H_
#define THISTLE_SEARCH_CHUNK_CHAIN_H_

// The speculative chain: a pass's chunks run ahead on executors and committed
// strictly in order.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "base/mutex.h"
#include "base/status.h"
#include "base/thread_annotations.h"
#include "fast/fast_season.h"
#include "fast/lead_table.h"
#include "fast/season_memo.h"
#include "model/thistle_state.h"
#include "search/chunk_eval.h"
#include "search/committer.h"
#include "search/cursor.h"
#include "search/known_keys.h"
#include "search/pass_context.h"
#include "search/settings.h"
#include "search/worker_pool.h"

namespace thistle {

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

// Chunks of the largest size in flight for each local worker, by default.
constexpr size_t kLocalWindowPerWorker = 8;

// Chunk sizes of the chain, in evaluations; the output does not depend on
// them. Tests make them small so that small setups reach every path.
struct ChainSizes_t {
  // Chunks start small after each candidate, to find the next one soon,
  // and double.
  uint64_t first = 8;
  // The largest chunk on the local threads is a few milliseconds of work:
  // long enough that a worker's memo, which learns from the plans just
  // before, answers nearly as often as on one thread (smaller chunks left
  // the threads ticking measurably more than one thread;
  // docs/experiments.md, the fourth step).
  uint64_t local_largest = 8192;
  // Chunks of the largest size in flight for each local worker (see the
  // window in chunk_chain.cc); a distributed search holds more.
  size_t local_window = kLocalWindowPerWorker;
  // Whether the local workers take chunks. Without, the other executors
  // take every chunk, and must take any size; a chain without others
  // always runs on its workers.
  bool local = true;
};

// How often the chain went back to its committed point, and what the
// speculation cost.
struct ChainCounters_t {
  uint64_t late = 0;                // a candidate committed before it was resolved
  uint64_t not_new = 0;             // a candidate committed as not new after all
  uint64_t resolved = 0;            // candidates the chain went on from
  uint64_t launched = 0;            // chunks launched, on any executor
  uint64_t dropped_chunks = 0;      // chunks dropped, run or not
  uint64_t dropped_candidates = 0;  // candidates found in chunks dropped later
  uint64_t wasted = 0;              // evaluations made in dropped chunks
  uint64_t taken_over = 0;          // chunks a pass took over from the one before
};

// A stretch of consecutive evaluations of the chain, run by one executor.
struct Chunk_t {
  // Inputs, set by the chain before the executor gets it.
  const PassContext_t* pass = nullptr;  // its pass's settings and tables
  Cursor_t start;
  uint64_t count = 0;
  ChunkKeys_t keys;    // what it takes as known
  uint64_t order = 0;  // epoch (high half), then launch number: unique in a run
  std::atomic<bool> cancelled{false};
  // What it found, written by the executor before `finished` is set. Set
  // by the chain at launch to nothing evaluated, ending where the chunk
  // ends without a candidate: what a chunk dropped before it ran keeps.
  ChunkOutcome_t outcome;
  std::atomic<bool> finished{false};
  // The chain's own.
  class ChunkExecutor* executor = nullptr;
  bool resolved = false;  // the chain after it starts from its candidate
};

// One place where the chain's chunks run: the local worker pool, or another
// process of a distributed search. Called only by the thread that runs the
// chain. An executor reports a chunk by writing its outcome and setting
// `finished` (release), from any thread; one that runs chunks elsewhere does
// so in Collect. A failure (a message that cannot be sent or a result that
// does not hold) is kept and returned by the next Collect.
class ChunkExecutor {
 public:
  virtual ~ChunkExecutor() = default;

  // The fewest and the most evaluations of a chunk it takes now; they may
  // change between fills (an executor that sizes chunks by time).
  virtual uint64_t Smallest() const = 0;
  virtual uint64_t Largest() const = 0;
  // Called as a pass starts, before its chunks.
  virtual void BeginPass(const PassContext_t& pass) = 0;
  // Called as the chain starts filling its window; then whether one more
  // chunk of `count` evaluations of `pass` fits now.
  virtual void BeginFill() = 0;
  virtual bool HasRoom(const PassContext_t& pass, uint64_t count) const = 0;
  // Seconds of work it holds, which a chunk launched now waits behind. The
  // chain hands its next chunk to the other executor with room that holds
  // least, so that the chunks right after the committed point, where the
  // next candidate most likely is, run side by side and soon; the local
  // workers take what the others do not.
  virtual double Backlog() const = 0;
  // Takes a chunk (its inputs set); may hold it until Submit.
  virtual void Launch(Chunk_t* chunk) = 0;
  // Starts the chunks launched since the last call.
  virtual void Submit() = 0;
  // The chain dropped `chunk`, not finished yet; its outcome is never
  // looked at. An executor that cannot stop it in time may leave it running.
  virtual void Cancel(Chunk_t* chunk) = 0;
  // `chunk`, of this executor, left the chain: committed or dropped.
  virtual void Left(const Chunk_t& chunk) = 0;
  // How often the chain must call Collect while it waits, in microseconds;
  // 0 when the executor sets `finished` itself and wakes the chain.
  virtual int CollectEveryMicroseconds() const = 0;
  // Takes in what has finished elsewhere; the first failure so far.
  virtual Status Collect() = 0;
};

// The in-order speculative commit of the search. Executors evaluate chunks
// of consecutive evaluations on the assumption that none is new, and stop a
// chunk at its first candidate: a plan reaching 80 whose key is not known
// yet. The calling thread keeps the chunks in flight as a chain in sequence
// order, each starting where the one before it ends, and commits them
// strictly in that order. At a new result the stride falls back to 1, so
// the evaluations after it differ from what the chunks after it assumed.
// As soon as a candidate turns up, those chunks are dropped and the chain
// goes on from the candidate, taking its key as known: it will be new
// unless a chunk before it has a candidate too, which in turn drops
// everything after that one. So a chunk that survives to its commit was
// evaluated with exactly the keys known at that point, and its candidate is
// new; the commit checks this, and starts over from there should it ever
// not hold. The chain does not stop at the end of a pass's sequence when it
// is given the next pass: it runs on from the next pass's start, with that
// pass's settings and tables, so that the workers need not wait while the
// last candidates of a pass are resolved and its last chunks committed.
// Those chunks stay in flight across the boundary, and the next pass takes
// them over; a candidate before the end drops them as it drops any chunk
// after it. The local worker pool is always one executor; a distributed
// search adds one for each other process.
//
// Thread safety:
//  - The chain, its chunk lists and every executor call belong to the
//    calling thread.
//  - A chunk's inputs are written before it goes to its executor; the local
//    pool's queue lock publishes them to the worker.
//  - A worker writes a chunk's outcome, then sets `finished` with release
//    order under `wake_.mutex`; the calling thread reads the outcome only
//    after an acquire load of `finished` has seen it set.
//  - A worker wakes the calling thread only for a chunk it may be waiting
//    on: `wake_.awaited`, the order of the front chunk, is set by the
//    calling thread under the mutex before it looks whether it must wait,
//    and read by the worker under the mutex, so either the calling thread
//    sees the chunk finished or the worker sees it awaited;
//    `wake_.draining` works the same way for Drain, which waits for every
//    dropped chunk.
//  - `cancelled` is a hint read relaxed, and so is `first_candidate_`: a
//    worker that meets a candidate lowers it (relaxed compare-exchange) to
//    its chunk's order, and a chunk of the same epoch later in order stops
//    at its next look, since the calling thread will drop it whatever that
//    candidate turns out to be (a new result drops what follows it,
//    anything else starts over). An epoch ends whenever the chain drops
//    chunks or goes on from a new point; chunks launched after that are not
//    stopped by a candidate of an older one.
//  - A chunk is reused or freed only once finished.
//  - Each local worker uses the memo of its own index, and clears it when a
//    chunk of other tables comes (the context's id against its memo's);
//    the lead table of a pass is shared (see its rules).
class SpeculativeChain {
 public:
  // A chain that runs its chunks on `pool` and on `others` (executors of
  // other processes, none for the threaded search), which must outlive it.
  SpeculativeChain(WorkerPool* pool, const ChainKnobs_t& knobs = ChainKnobs_t(),
                   const ChainSizes_t& sizes = ChainSizes_t(),
                   const std::vector<ChunkExecutor*>& others = {});
  // Waits for every chunk still running.
  ~SpeculativeChain();

  SpeculativeChain(const SpeculativeChain&) = delete;
  SpeculativeChain& operator=(const SpeculativeChain&) = delete;

  // Runs one pass from the committer's state with `pass` (its settings are
  // the committer's), leaving the state as the serial pass would; sets
  // `*stopped` when it stopped early. With `next`, the workers go on into
  // the next pass's sequence once this one's is handed out, as if nothing
  // new turned up before its end; when the next call runs that very
  // context, from where they started, it takes over its chunks in flight.
  // The chunks point to the contexts: each must stay as it is until the
  // call after the one it is last given to returns. Fails when an executor
  // does.
  Status RunPass(Committer* committer, const PassContext_t& pass, const PassContext_t* next,
                 bool* stopped);

  const ChainCounters_t& counters() const { return counters_; }

  // Most bytes the memos of all workers take together: at 15 workers 2,048
  // slots each, which ran as fast as 4,096 there, and room for the lead
  // tables' runs within the process's budget.
  static constexpr size_t kMemoBytes = 8u << 20;

  // Memo slots for each of `workers` memos, so that all of them together
  // stay within kMemoBytes.
  static int MemoSlots(int workers);

  // How the local pool's workers wake the calling thread; see the rules.
  struct Wake_t {
    Mutex mutex;
    // A chunk finished that the calling thread waits on: the front one, one
    // with a candidate, or (while it drains) a dropped one.
    CondVar done_cv;
    uint64_t awaited GUARDED_BY(mutex) = 0;   // order of the front chunk
    bool draining GUARDED_BY(mutex) = false;  // Drain waits for dropped chunks
    bool lockstep = false;                    // every chunk wakes it; fixed
  };

 private:
  // 1. Launches chunks from the chain's end until the executors are full.
  void FillWindow();
  // 2. Waits until the calling thread has something to do, polling the run
  //    now and then. Returns false when the run must stop or an executor
  //    failed.
  bool Wait(Committer* committer) EXCLUDES(wake_.mutex);
  // 3. Makes the first unresolved candidate the chain's new start, dropping
  //    the chunks after it. Returns whether there was one.
  bool ResolveFirstCandidate();
  // 4. Commits the finished chunks at the front of the chain. Returns false
  //    when the run must stop.
  bool CommitFront(Committer* committer);

  // Adds a chunk of `count` evaluations from `ahead_` at the chain's end,
  // on `executor`, and moves `ahead_` past it.
  void Launch(ChunkExecutor* executor, uint64_t count);
  // Whether `e` takes the chain's next chunk now.
  bool Fits(const ChunkExecutor* e) const;
  // The executor with room for the chain's next chunk, or null.
  ChunkExecutor* Choose() const;
  // Drops the chunks in flight from position `first` on.
  void DropFrom(size_t first);
  // Waits until every dropped chunk has stopped; recycles them.
  void Drain() EXCLUDES(wake_.mutex);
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
  // Collects from the executors that need it; false on a failure, kept in
  // `error_`.
  bool Collect();

  // Fixed from construction.
  const ChainKnobs_t knobs_;
  const ChainSizes_t sizes_;
  Wake_t wake_;
  std::unique_ptr<ChunkExecutor> pool_executor_;  // the local workers
  std::vector<ChunkExecutor*> executors_;         // the others, then the local pool
  std::vector<ChunkExecutor*> collected_;         // those that need Collect
  uint64_t largest_ = 0;      // the largest chunk of any executor, as of the last fill
  int collect_every_us_ = 0;  // the shortest wait between Collects, or 0

  // Read by the workers, relaxed: the order of the first chunk known to
  // have met a candidate (see the rules).
  std::atomic<uint64_t> first_candidate_{0};

  // The calling thread's.
  // The contexts of the pass being committed and of the next one, which
  // chunks may run into; each chunk points to that of its pass.
  const PassContext_t* here_ = nullptr;
  const PassContext_t* next_ = nullptr;  // none: the chain stops at this pass's end
  Committer* committer_ = nullptr;
  Cursor_t ahead_;                             // where the chain's next chunk starts
  const PassContext_t* ahead_pass_ = nullptr;  // the pass that ahead_ is in
  uint32_t epoch_ = 1;
  uint32_t launched_ = 0;
  uint64_t chunk_size_ = 0;
  std::deque<std::unique_ptr<Chunk_t>> in_flight_;  // the chain, in order
  std::vector<std::unique_ptr<Chunk_t>> dropped_;   // may still be running
  std::vector<std::unique_ptr<Chunk_t>> spare_;
  Status error_;  // the first failure of an executor
  ChainCounters_t counters_;
};

}  // namespace thistle

#endif  // THISTLE_SEARCH_CHUNK_CHAIN_H_
