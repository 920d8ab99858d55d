#include "driver/search.h"

#include <cerrno>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "driver/evaluate.h"
#include "driver/fast_season.h"
#include "driver/setup.h"
#include "model/thistle_state.h"
#include "plan/garden_steps.h"

int32_t g_skiprun = 1;

long double PassCalls() {
  const bool sun = g_SunOpenLevel != 0;
  long double calls = sun ? 32 : 16;
  for (int32_t k = 1; k < g_Search_Length; ++k) calls *= sun ? 72 : 36;
  return calls;
}

double PassShare(const SearchProgress_t& p) {
  if (!(p.pass_calls > 0)) return 0;
  const long double share = static_cast<long double>(p.calls) / p.pass_calls;
  return share > 1 ? 1.0 : static_cast<double>(share);
}

namespace {

// Evaluations between two looks at the hooks in a serial pass.
constexpr uint64_t kPollEvery = 1024;

// The stride rule: back to 1 after a new result, else one more up to the cap.
int32_t NextStride(int32_t stride, bool is_new) {
  if (is_new) return 1;
  return stride < g_skiprunMAX ? stride + 1 : stride;
}

// What the search loop carries from one evaluation to the next: the plan to
// evaluate and the stride in force before it is evaluated.
struct Cursor_t {
  Cgarden_steps plan;
  int32_t stride = 1;
  uint64_t calls = 0;  // sequence advances so far in this pass
  bool done = false;   // the sequence is complete: the pass is over
};

// Moves the cursor past an evaluation of its plan.
void StepCursor(Cursor_t* c, bool is_new) {
  c->stride = NextStride(c->stride, is_new);
  c->done = c->plan.NextSeqBy(c->stride);
  c->calls += static_cast<uint64_t>(c->stride);
}

// Moves the cursor past n evaluations none of which is new, without making
// them. Once the stride has stopped growing, n evaluations are n equal
// strides: one advance of n times the stride.
void SkipCursor(Cursor_t* c, uint64_t n) {
  while (n > 0 && !c->done) {
    const int32_t next = NextStride(c->stride, false);
    if (next != c->stride) {
      StepCursor(c, false);
      --n;
      continue;
    }
    const uint64_t calls = n * static_cast<uint64_t>(c->stride);
    c->done = c->plan.NextSeqBy(static_cast<int64_t>(calls));
    c->calls += calls;
    n = 0;
  }
}

// Memo slots per thread: all memos together stay within 8 MiB.
int MemoSlots(int jobs) {
  int slots = SeasonMemo::kMostSlots;
  while (slots > 256 && static_cast<size_t>(slots) * jobs * sizeof(SeasonMemo::Entry_t) > (8u << 20)) {
    slots /= 2;
  }
  return slots;
}

// State of one pass shared by the serial and the parallel loops.
class PassRun {
 public:
  PassRun(const SearchOptions_t& options, FILE* out, SearchProgress_t* progress)
      : options_(options), out_(out), progress_(progress) {
    progress_->calls = 0;
    progress_->pass_calls = PassCalls();
  }

  // Commits the evaluation of `plan` (levels in `plant`): writes the line
  // when it is new. Returns whether it was new.
  bool Commit(Cthistle_state* plant, const Cgarden_steps& plan) {
    ++progress_->evaluations;
    if (!plant->isMatch()) return false;
    if (options_.hooks.before_result) options_.hooks.before_result();
    PrintResultLine(*plant, plan, out_);
    ++progress_->results;
    return true;
  }

  // Reports progress; returns false when the search must stop (a stop
  // request or a failed write).
  bool Poll(uint64_t calls) {
    progress_->calls = calls;
    if (ferror(out_)) return false;
    if (options_.hooks.progress) options_.hooks.progress(*progress_);
    if (options_.hooks.stop != nullptr && options_.hooks.stop->load()) {
      progress_->interrupted = true;
      return false;
    }
    return true;
  }

  // Counts evaluations committed as not new without looking at them.
  void CountEvaluations(uint64_t n) { progress_->evaluations += n; }

 private:
  const SearchOptions_t& options_;
  FILE* out_;
  SearchProgress_t* progress_;
};

// One pass, evaluated plan by plan exactly as written down.
bool RunPassReference(PassRun* run) {
  uint64_t calls = 0;
  for (uint64_t n = 1;; ++n) {
    GrowSeason(garden_steps, &thistle_state);
    g_skiprun = NextStride(g_skiprun, run->Commit(&thistle_state, garden_steps));
    for (int32_t i = 0; i < g_skiprun; ++i) {
      ++calls;
      if (garden_steps.NextSeq_d()) return run->Poll(calls);
    }
    if (n % kPollEvery == 0 && !run->Poll(calls)) return false;
  }
}

// One pass with the fast season on the calling thread.
bool RunPassFast(PassRun* run, const FastSeason& season, SeasonMemo* memo,
                 LeadTable* leads) {
  Cursor_t c;
  c.plan = garden_steps;
  c.stride = g_skiprun;
  bool ok = true;
  for (uint64_t n = 1; !c.done; ++n) {
    season.Grow(c.plan, FastSeason::DigitSteps(c.plan), &thistle_state, memo, leads);
    StepCursor(&c, run->Commit(&thistle_state, c.plan));
    if ((n % kPollEvery == 0 || c.done) && !run->Poll(c.calls)) {
      ok = false;
      break;
    }
  }
  garden_steps = c.plan;
  g_skiprun = c.stride;
  return ok;
}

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
// should it ever not hold.
class SpeculativeSearch {
 public:
  explicit SpeculativeSearch(int jobs) : jobs_(jobs) {
    for (int i = 0; i < jobs_; ++i) memos_.emplace_back(new SeasonMemo(MemoSlots(jobs_)));
    for (int i = 0; i < jobs_; ++i) threads_.emplace_back([this, i] { Work(i); });
  }

  ~SpeculativeSearch() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    work_cv_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  // Runs one pass from garden_steps and g_skiprun; leaves them as the
  // serial pass would. Returns false when stopped early.
  bool RunPass(PassRun* run, const FastSeason& season, LeadTable* leads);

 private:
  struct Chunk_t {
    Cursor_t start;
    uint64_t count = 0;
    std::vector<int> extra_known;  // candidate keys of the chunks before it
    std::atomic<bool> cancelled{false};
    // Filled in by the worker, then `finished` is set.
    std::atomic<bool> finished{false};
    uint64_t evaluated = 0;
    bool has_candidate = false;
    Cursor_t candidate;  // cursor at the candidate, before it is stepped
    Cthistle_state candidate_plant;
    Cursor_t end;        // cursor after the chunk (no candidate)
    // The calling thread's: the chain after it starts from its candidate.
    bool resolved = false;
  };

  static constexpr uint64_t kFirstChunk = 8;
  static constexpr uint64_t kLargestChunk = 2048;
  static constexpr uint64_t kCancelCheckEvery = 32;

  void Work(int index);
  void RunChunk(Chunk_t* chunk, SeasonMemo* memo);
  bool Known(const Chunk_t& chunk, int key) const {
    if ((known_[key >> 6].load(std::memory_order_acquire) >> (key & 63)) & 1) return true;
    for (int k : chunk.extra_known) {
      if (k == key) return true;
    }
    return false;
  }
  // Queues a chunk of `count` evaluations from `start` at the chain's end.
  void Launch(const Cursor_t& start, uint64_t count);
  // Drops the chunks in flight from position `first` on.
  void DropFrom(size_t first);
  // Waits until every dropped chunk has stopped; recycles them.
  void Drain();
  // Whether the calling thread has something to do: the oldest chunk is
  // finished, or a finished chunk has a candidate not yet resolved.
  bool Ready() const;

  const int jobs_;
  std::vector<std::unique_ptr<SeasonMemo>> memos_;
  std::vector<std::thread> threads_;

  std::mutex mutex_;
  std::condition_variable work_cv_;  // a chunk was queued, or quit
  std::condition_variable done_cv_;  // a chunk finished
  std::deque<Chunk_t*> queue_;       // waiting chunks, in sequence order
  bool quit_ = false;
  const FastSeason* season_ = nullptr;
  LeadTable* leads_ = nullptr;         // shared by the workers
  uint64_t pass_ = 0;                  // memos are cleared when it changes
  std::atomic<uint64_t> known_[6] = {};  // keys reported, as bits

  // The calling thread's.
  std::deque<std::unique_ptr<Chunk_t>> in_flight_;  // the chain, in order
  std::vector<std::unique_ptr<Chunk_t>> dropped_;   // may still be running
  std::vector<std::unique_ptr<Chunk_t>> spare_;
};

void SpeculativeSearch::Work(int index) {
  uint64_t memo_pass = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_cv_.wait(lock, [this] { return quit_ || !queue_.empty(); });
    if (quit_) return;
    Chunk_t* chunk = queue_.front();
    queue_.pop_front();
    if (memo_pass != pass_) {
      // A new pass has new settings: what the memo knows no longer holds.
      memos_[index]->Clear();
      memo_pass = pass_;
    }
    lock.unlock();
    RunChunk(chunk, memos_[index].get());
    lock.lock();
    chunk->finished.store(true, std::memory_order_release);
    done_cv_.notify_all();
  }
}

void SpeculativeSearch::RunChunk(Chunk_t* chunk, SeasonMemo* memo) {
  Cursor_t c = chunk->start;
  Cthistle_state plant;
  uint64_t i = 0;
  chunk->has_candidate = false;
  while (i < chunk->count && !c.done) {
    if (i % kCancelCheckEvery == 0 && chunk->cancelled.load(std::memory_order_relaxed)) {
      break;  // dropped: its results will not be looked at
    }
    season_->Grow(c.plan, FastSeason::DigitSteps(c.plan), &plant, memo, leads_);
    ++i;
    if (plant.ReachesMatchLevel() && !Known(*chunk, plant.Value())) {
      chunk->has_candidate = true;
      chunk->candidate = c;
      chunk->candidate_plant = plant;
      break;
    }
    StepCursor(&c, false);
  }
  chunk->evaluated = i;
  chunk->end = c;
}

void SpeculativeSearch::Launch(const Cursor_t& start, uint64_t count) {
  std::unique_ptr<Chunk_t> chunk;
  if (spare_.empty()) {
    chunk.reset(new Chunk_t());
  } else {
    chunk = std::move(spare_.back());
    spare_.pop_back();
  }
  chunk->start = start;
  chunk->count = count;
  chunk->extra_known.clear();
  for (const auto& before : in_flight_) {
    if (before->resolved) chunk->extra_known.push_back(before->candidate_plant.Value());
  }
  chunk->cancelled.store(false, std::memory_order_relaxed);
  chunk->finished.store(false, std::memory_order_relaxed);
  chunk->resolved = false;
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.push_back(chunk.get());
  in_flight_.push_back(std::move(chunk));
  work_cv_.notify_one();
}

void SpeculativeSearch::DropFrom(size_t first) {
  if (first >= in_flight_.size()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = first; i < in_flight_.size(); ++i) {
      // Running chunks see this at their next check and stop early.
      in_flight_[i]->cancelled.store(true, std::memory_order_relaxed);
    }
    // Queued ones are never taken.
    for (auto it = queue_.begin(); it != queue_.end();) {
      if ((*it)->cancelled.load(std::memory_order_relaxed)) {
        (*it)->finished.store(true, std::memory_order_relaxed);
        it = queue_.erase(it);
      } else {
        ++it;
      }
    }
  }
  while (in_flight_.size() > first) {
    dropped_.push_back(std::move(in_flight_.back()));
    in_flight_.pop_back();
  }
  // Recycle the dropped chunks that have stopped already.
  for (size_t i = 0; i < dropped_.size();) {
    if (dropped_[i]->finished.load(std::memory_order_acquire)) {
      spare_.push_back(std::move(dropped_[i]));
      dropped_[i] = std::move(dropped_.back());
      dropped_.pop_back();
    } else {
      ++i;
    }
  }
}

void SpeculativeSearch::Drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  done_cv_.wait(lock, [this] {
    for (const auto& chunk : dropped_) {
      if (!chunk->finished.load(std::memory_order_acquire)) return false;
    }
    return true;
  });
  for (auto& chunk : dropped_) spare_.push_back(std::move(chunk));
  dropped_.clear();
}

bool SpeculativeSearch::Ready() const {
  if (in_flight_.empty()) return true;
  for (const auto& chunk : in_flight_) {
    if (!chunk->finished.load(std::memory_order_acquire)) continue;
    if (chunk.get() == in_flight_.front().get()) return true;
    if (chunk->has_candidate && !chunk->resolved) return true;
  }
  return false;
}

bool SpeculativeSearch::RunPass(PassRun* run, const FastSeason& season, LeadTable* leads) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    season_ = &season;
    leads_ = leads;
    ++pass_;
  }
  Cursor_t committed;
  committed.plan = garden_steps;
  committed.stride = g_skiprun;
  Cursor_t ahead = committed;  // where the chain's next chunk starts
  uint64_t chunk_size = kFirstChunk;
  const size_t window = static_cast<size_t>(2 * jobs_ + 2);
  bool ok = true;

  while (!committed.done) {
    // 1. Keep the window full, from the chain's end on.
    while (in_flight_.size() < window && !ahead.done) {
      Launch(ahead, chunk_size);
      SkipCursor(&ahead, chunk_size);
      chunk_size = std::min(chunk_size * 2, kLargestChunk);
    }

    // 2. Wait for something to do, looking at the hooks now and then.
    {
      std::unique_lock<std::mutex> lock(mutex_);
      while (!Ready()) {
        if (done_cv_.wait_for(lock, std::chrono::milliseconds(20)) ==
            std::cv_status::timeout) {
          lock.unlock();
          ok = run->Poll(committed.calls);
          lock.lock();
          if (!ok) break;
        }
      }
    }
    if (!ok) break;

    // 3. The first new candidate: the chunks after it assumed there was
    //    none, so the chain goes on from the candidate instead.
    for (size_t i = 0; i < in_flight_.size(); ++i) {
      Chunk_t* chunk = in_flight_[i].get();
      if (!chunk->finished.load(std::memory_order_acquire)) continue;
      if (!chunk->has_candidate || chunk->resolved) continue;
      DropFrom(i + 1);
      chunk->resolved = true;
      ahead = chunk->candidate;
      StepCursor(&ahead, true);
      chunk_size = kFirstChunk;
      break;
    }

    // 4. Commit the finished chunks at the front of the chain.
    while (!in_flight_.empty() && in_flight_.front()->finished.load(std::memory_order_acquire)) {
      std::unique_ptr<Chunk_t> chunk = std::move(in_flight_.front());
      in_flight_.pop_front();
      bool start_over = false;
      if (chunk->has_candidate) {
        // The evaluations before the candidate are committed as not new.
        run->CountEvaluations(chunk->evaluated - 1);
        committed = chunk->candidate;
        Cthistle_state plant = chunk->candidate_plant;
        const bool is_new = run->Commit(&plant, committed.plan);
        if (is_new) {
          const int key = plant.Value();
          known_[key >> 6].fetch_or(uint64_t{1} << (key & 63), std::memory_order_release);
          thistle_state = plant;
        }
        StepCursor(&committed, is_new);
        // The chain after it took it as new if it was resolved (finishing
        // just now, it may not be), and as no candidate otherwise.
        start_over = !is_new || !chunk->resolved;
      } else {
        run->CountEvaluations(chunk->evaluated);
        committed = chunk->end;
      }
      spare_.push_back(std::move(chunk));
      if (start_over) {
        DropFrom(0);
        ahead = committed;
        chunk_size = kFirstChunk;
      }
      if (!run->Poll(committed.calls)) {
        ok = false;
        break;
      }
      if (committed.done) break;
    }
    if (!ok) break;
  }
  DropFrom(0);
  Drain();
  garden_steps = committed.plan;
  g_skiprun = committed.stride;
  return ok;
}

Status WriteStatus(FILE* out) {
  if (fflush(out) != 0 || ferror(out)) {
    return Status::Error(std::string("cannot write results: ") + strerror(errno));
  }
  return Status::Ok();
}

}  // namespace

Status RunSearch(const SearchOptions_t& options, FILE* out, SearchProgress_t* where) {
  SearchProgress_t progress;
  if (where == nullptr) where = &progress;
  *where = SearchProgress_t();
  memset(g_hashtable, 0, sizeof g_hashtable);

  std::unique_ptr<SpeculativeSearch> parallel;
  std::unique_ptr<SeasonMemo> memo;
  if (options.evaluator == Evaluator_t::kFast) {
    if (options.jobs > 1) {
      parallel.reset(new SpeculativeSearch(options.jobs));
    } else {
      memo.reset(new SeasonMemo(SeasonMemo::kMostSlots));
    }
  }

  const char* headers[2] = {"No Sun:\n", "Sun High:\n"};
  const int32_t open_levels[2] = {0, 99};
  const int32_t closed_levels[2] = {0, 33};
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) {
      for (int32_t& p : garden_steps.pos) p = kParkingStep;
    }
    if (options.hooks.before_result) options.hooks.before_result();
    fputs(headers[pass], out);
    fflush(out);
    g_SunOpenLevel = open_levels[pass];
    g_SunClosedLevel = closed_levels[pass];
    where->pass = pass + 1;
    PassRun run(options, out, where);
    bool ok;
    if (options.evaluator == Evaluator_t::kReference) {
      ok = RunPassReference(&run);
    } else {
      // The tables are large; they live for the pass, not per evaluation.
      std::unique_ptr<FastSeason> season(new FastSeason());
      std::unique_ptr<LeadTable> leads(new LeadTable());
      if (parallel) {
        ok = parallel->RunPass(&run, *season, leads.get());
      } else {
        if (pass == 1) memo->Clear();
        ok = RunPassFast(&run, *season, memo.get(), leads.get());
      }
    }
    Status status = WriteStatus(out);
    if (!status.ok()) return status;
    if (!ok) return Status::Ok();  // stopped on request
  }
  return WriteStatus(out);
}
