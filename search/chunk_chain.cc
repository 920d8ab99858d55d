#include "search/chunk_chain.h"

#include <algorithm>
#include <chrono>

namespace thistle {

int SpeculativeChain::MemoSlots(int workers) {
  int slots = SeasonMemo::CoreSlots();
  while (slots > SeasonMemo::kLeastSlots &&
         static_cast<size_t>(slots) * static_cast<size_t>(workers) * SeasonMemo::kEntryBytes >
             kMemoBytes) {
    slots /= 2;
  }
  return slots;
}

namespace {

// Whether a chunk of `order` is sure to be dropped for a candidate before
// it; and makes a candidate in it known to the chunks after it.
bool Superseded(const std::atomic<uint64_t>& first, uint64_t order) {
  const uint64_t met = first.load(std::memory_order_relaxed);
  return met >> 32 == order >> 32 && met < order;
}

void MetCandidate(std::atomic<uint64_t>* first, uint64_t order) {
  uint64_t met = first->load(std::memory_order_relaxed);
  // Keep the earliest candidate of the newest epoch.
  while (met >> 32 < order >> 32 || (met >> 32 == order >> 32 && met > order)) {
    if (first->compare_exchange_weak(met, order, std::memory_order_relaxed)) return;
  }
}

// The local worker pool as an executor: each chunk is one task, evaluated
// with the memo of the worker that runs it (see the chain's rules).
class PoolExecutor : public ChunkExecutor {
 public:
  PoolExecutor(WorkerPool* pool, SpeculativeChain::Wake_t* wake,
               std::atomic<uint64_t>* first_candidate, uint64_t largest, size_t window_per_worker,
               bool takes_chunks)
      : pool_(pool),
        wake_(wake),
        first_candidate_(first_candidate),
        largest_(largest),
        takes_chunks_(takes_chunks) {
    const int slots = SpeculativeChain::MemoSlots(pool_->size());
    memos_ = SeasonMemo::Many(pool_->size(), slots);
    memo_ids_.assign(memos_.size(), 0);
    // The window: chunks of the largest size in flight for each worker (and
    // two more), and the most of them in all. The chain commits in order,
    // so a worker that the system takes off its core while it runs the
    // front chunk holds every commit up; the other workers go on with the
    // chunks after it only as far as the window reaches. With two a
    // worker, a few milliseconds of work, a machine busy with other
    // processes kept them waiting; eight a worker bring them close to their
    // share of the cores (docs/experiments.md, the eleventh step). Beside
    // other processes the front chunk is often one of their spans, which
    // comes back only after the work that process holds before it: the
    // distributed search sets a deeper window. The cap
    // keeps the chunks of hundreds of workers (about 2 KiB each) within the
    // memory bound.
    // Shorter chunks, of a ramp after a candidate, come on top: counted
    // among them, the ramp left the workers a few microseconds of work
    // each, and they waited on the chain between one doubling and the
    // next. In lockstep, where a round waits for every chunk anyway, each
    // chunk counts and the window is two a worker: rounds stay short, and a
    // candidate left unresolved is committed soon.
    // One fill launches at most two a worker: the chain comes back as soon
    // as a chunk finishes, and meanwhile a candidate may have turned up.
    // Launching a whole deep window at once after each candidate (a few
    // microseconds a chunk) kept it from resolving the next one.
    const size_t workers = static_cast<size_t>(pool_->size());
    per_fill_ = 2 * workers + 2;
    window_ = wake_->lockstep
                  ? per_fill_
                  : std::min(std::max<size_t>(1, window_per_worker) * workers + 2, kMostWindow);
  }

  uint64_t Smallest() const override { return 1; }
  uint64_t Largest() const override { return largest_; }
  void BeginPass(const PassContext_t&) override {}
  void BeginFill() override {
    added_ = 0;
    since_fill_ = 0;
  }
  bool HasRoom(const PassContext_t&, uint64_t) const override {
    return takes_chunks_ && full_ < window_ && added_ < per_fill_;
  }
  double Backlog() const override { return 0; }
  void Launch(Chunk_t* chunk) override {
    if (Counts(chunk->count)) {
      ++full_;
      ++added_;
    }
    launching_.push_back([this, chunk](int worker) { Run(chunk, worker); });
    // The chunks go to the pool after the 1st, 2nd, 4th, 8th... launch:
    // after a candidate the first, short chunks, which are the likeliest
    // to hold the next one, start at once, while the cursor is skipped
    // ahead for the longer ones (microseconds each); and a window takes a
    // few hand-overs, not one per chunk.
    ++since_fill_;
    if ((since_fill_ & (since_fill_ - 1)) == 0) Submit();
  }
  void Submit() override {
    if (!launching_.empty()) pool_->SubmitAll(&launching_);
  }
  // Running chunks see `cancelled` at their next check and stop early;
  // queued ones skip their work.
  void Cancel(Chunk_t*) override {}
  void Left(const Chunk_t& chunk) override {
    if (Counts(chunk.count)) --full_;
  }
  int CollectEveryMicroseconds() const override { return 0; }
  Status Collect() override { return Status::Ok(); }

 private:
  static constexpr size_t kMostWindow = 1024;

  bool Counts(uint64_t count) const { return wake_->lockstep || count >= largest_; }

  // The worker's side.
  void Run(Chunk_t* chunk, int worker) EXCLUDES(wake_->mutex) {
    // A chunk dropped while it waited in the queue is not evaluated: it
    // keeps the outcome it was launched with.
    if (!chunk->cancelled.load(std::memory_order_relaxed)) {
      Evaluate(chunk, memos_[worker].get(), &memo_ids_[worker]);
    }
    // Once `finished` is set the calling thread may reuse the chunk: what
    // the wake-up below depends on is read before.
    const uint64_t order = chunk->order;
    const bool candidate = chunk->outcome.has_candidate;
    // Under the lock, so that the chain cannot go away before the notify.
    MutexLock lock(&wake_->mutex);
    chunk->finished.store(true, std::memory_order_release);
    // Waking the calling thread is a system call: only for what it waits
    // on (see Ready and Drain). Not for each dropped chunk as such: after a
    // candidate, dozens of them leave the queue at once.
    if (wake_->lockstep || candidate || order == wake_->awaited || wake_->draining) {
      wake_->done_cv.NotifyAll();
    }
  }

  // Evaluates the chunk from its start into its outcome, with the
  // worker's memo, which `*memo_id` says which context it has learnt from.
  // A cancelled chunk's outcome is never looked at.
  void Evaluate(Chunk_t* chunk, SeasonMemo* memo, uint64_t* memo_id) const {
    const PassContext_t& pass = *chunk->pass;
    // What the memo learnt from other tables holds for other settings, or
    // other lead numbers.
    if (*memo_id != pass.id) {
      memo->Clear();
      *memo_id = pass.id;
    }
    const std::atomic<uint64_t>& first = *first_candidate_;
    EvaluateChunk(
        pass, memo, chunk->start, chunk->count, [chunk](int key) { return chunk->keys.Has(key); },
        [chunk, &first] {
          // Dropped, or to be: a chunk after an earlier candidate.
          return chunk->cancelled.load(std::memory_order_relaxed) ||
                 Superseded(first, chunk->order);
        },
        &chunk->outcome);
    // The chunks after this one stop at their next look.
    if (chunk->outcome.has_candidate) MetCandidate(first_candidate_, chunk->order);
  }

  WorkerPool* const pool_;
  SpeculativeChain::Wake_t* const wake_;
  std::atomic<uint64_t>* const first_candidate_;  // the chain's (see its rules)
  const uint64_t largest_;
  const bool takes_chunks_;
  std::vector<std::unique_ptr<SeasonMemo>> memos_;  // one per worker
  // The id of the context each worker's memo has learnt from; each entry
  // is read and written by its worker only.
  std::vector<uint64_t> memo_ids_;
  // The chain's thread's.
  size_t window_ = 0;
  size_t per_fill_ = 0;
  size_t full_ = 0;   // chunks in the chain that count towards the window
  size_t added_ = 0;  // of them, launched in this fill
  uint64_t since_fill_ = 0;
  std::vector<WorkerPool::Task> launching_;  // tasks of chunks not yet submitted
};

}  // namespace

SpeculativeChain::SpeculativeChain(WorkerPool* pool, const ChainKnobs_t& knobs,
                                   const ChainSizes_t& sizes,
                                   const std::vector<ChunkExecutor*>& others)
    : knobs_(knobs), sizes_(sizes) {
  wake_.lockstep = knobs_.lockstep;
  pool_executor_.reset(new PoolExecutor(pool, &wake_, &first_candidate_,
                                        std::max<uint64_t>(1, sizes_.local_largest),
                                        sizes_.local_window, sizes_.local || others.empty()));
  // The others first: a process takes a chunk only when it is large enough
  // to be worth the messages, and is kept busy; the local workers take the
  // rest.
  executors_ = others;
  executors_.push_back(pool_executor_.get());
  for (ChunkExecutor* e : executors_) {
    const int every = e->CollectEveryMicroseconds();
    if (every > 0) {
      collected_.push_back(e);
      collect_every_us_ = collect_every_us_ == 0 ? every : std::min(collect_every_us_, every);
    }
  }
  chunk_size_ = std::max<uint64_t>(1, sizes_.first);
}

SpeculativeChain::~SpeculativeChain() {
  DropFrom(0);
  Drain();
}

void SpeculativeChain::Launch(ChunkExecutor* executor, uint64_t count) {
  std::unique_ptr<Chunk_t> chunk;
  if (spare_.empty()) {
    chunk.reset(new Chunk_t());
  } else {
    chunk = std::move(spare_.back());
    spare_.pop_back();
  }
  chunk->pass = ahead_pass_;
  chunk->start = ahead_;
  chunk->count = count;
  if (++launched_ == 0) {
    // After 2^32 launches the numbers start over, in a new epoch.
    ++epoch_;
    launched_ = 1;
  }
  chunk->order = static_cast<uint64_t>(epoch_) << 32 | launched_;
  chunk->keys.known = committer_->state()->known;
  chunk->keys.pending.clear();
  if (!knobs_.forget_pending_keys) {
    for (const auto& before : in_flight_) {
      if (before->resolved) chunk->keys.pending.push_back(before->outcome.candidate_plant.Value());
    }
  }
  chunk->cancelled.store(false, std::memory_order_relaxed);
  chunk->finished.store(false, std::memory_order_relaxed);
  chunk->resolved = false;
  chunk->executor = executor;
  SkipCursor(&ahead_, count, *ahead_pass_->settings);
  // Nothing found yet, and where it ends without a candidate: an executor
  // that runs it here writes the same end.
  chunk->outcome = ChunkOutcome_t();
  chunk->outcome.end = ahead_;
  Chunk_t* task = chunk.get();
  in_flight_.push_back(std::move(chunk));
  ++counters_.launched;
  executor->Launch(task);
}

bool SpeculativeChain::Fits(const ChunkExecutor* e) const {
  return chunk_size_ >= e->Smallest() &&
         e->HasRoom(*ahead_pass_, std::min(chunk_size_, e->Largest()));
}

ChunkExecutor* SpeculativeChain::Choose() const {
  ChunkExecutor* best = nullptr;
  double least = 0;
  for (size_t i = 0; i + 1 < executors_.size(); ++i) {
    ChunkExecutor* e = executors_[i];
    if (!Fits(e)) continue;
    const double backlog = e->Backlog();
    if (best == nullptr || backlog < least) {
      best = e;
      least = backlog;
    }
  }
  if (best != nullptr) return best;
  return Fits(pool_executor_.get()) ? pool_executor_.get() : nullptr;
}

void SpeculativeChain::DropFrom(size_t first) {
  // Chunks launched from now on are not stopped by candidates met so far:
  // the chain goes on from a point that no candidate before it can drop
  // (a resolved candidate, the committed point), even when nothing after
  // it is dropped here.
  ++epoch_;
  for (size_t i = first; i < in_flight_.size(); ++i) {
    Chunk_t* chunk = in_flight_[i].get();
    // Running chunks see this at their next check and stop early; queued
    // ones skip their work.
    chunk->cancelled.store(true, std::memory_order_relaxed);
    if (!chunk->finished.load(std::memory_order_acquire)) chunk->executor->Cancel(chunk);
    chunk->executor->Left(*chunk);
  }
  while (in_flight_.size() > first) {
    dropped_.push_back(std::move(in_flight_.back()));
    in_flight_.pop_back();
  }
  // Recycle the dropped chunks that have stopped already.
  for (size_t i = 0; i < dropped_.size();) {
    if (dropped_[i]->finished.load(std::memory_order_acquire)) {
      Recycle(dropped_[i].get());
      spare_.push_back(std::move(dropped_[i]));
      dropped_[i] = std::move(dropped_.back());
      dropped_.pop_back();
    } else {
      ++i;
    }
  }
}

void SpeculativeChain::Recycle(Chunk_t* chunk) {
  // Its outcome was written before `finished` was set (acquired by the
  // caller); a chunk dropped before it ran found nothing.
  ++counters_.dropped_chunks;
  counters_.wasted += chunk->outcome.evaluated;
  if (chunk->outcome.has_candidate) ++counters_.dropped_candidates;
}

void SpeculativeChain::Drain() {
  const auto all_finished = [this] {
    for (const auto& chunk : dropped_) {
      if (!chunk->finished.load(std::memory_order_acquire)) return false;
    }
    return true;
  };
  {
    MutexLock lock(&wake_.mutex);
    wake_.draining = true;
    while (!all_finished()) wake_.done_cv.Wait(&wake_.mutex);
    wake_.draining = false;
  }
  for (auto& chunk : dropped_) {
    Recycle(chunk.get());
    spare_.push_back(std::move(chunk));
  }
  dropped_.clear();
}

bool SpeculativeChain::Ready() const {
  if (in_flight_.empty()) return true;
  if (knobs_.lockstep) {
    for (const auto& chunk : in_flight_) {
      if (!chunk->finished.load(std::memory_order_acquire)) return false;
    }
    return true;
  }
  // The oldest chunk is finished, or a finished chunk has a candidate not
  // yet resolved.
  for (const auto& chunk : in_flight_) {
    if (!chunk->finished.load(std::memory_order_acquire)) continue;
    if (chunk.get() == in_flight_.front().get()) return true;
    if (chunk->outcome.has_candidate && !chunk->resolved) return true;
  }
  return false;
}

void SpeculativeChain::StartOver() {
  DropFrom(0);
  ahead_ = committer_->state()->cursor;
  ahead_pass_ = here_;
  chunk_size_ = sizes_.first;
}

bool SpeculativeChain::AheadIntoNextPass() {
  if (ahead_pass_ != here_ || next_ == nullptr) return false;
  // As the search enters the next pass; the chunks start small again, for
  // its first results.
  ParkCursor(&ahead_);
  ahead_pass_ = next_;
  chunk_size_ = sizes_.first;
  return true;
}

bool SpeculativeChain::Collect() {
  for (ChunkExecutor* e : collected_) {
    Status status = e->Collect();
    if (!status.ok()) {
      if (error_.ok()) error_ = status;
      return false;
    }
  }
  return true;
}

void SpeculativeChain::FillWindow() {
  largest_ = 1;
  for (ChunkExecutor* e : executors_) {
    e->BeginFill();
    largest_ = std::max(largest_, e->Largest());
  }
  while (true) {
    if (ahead_.done && !AheadIntoNextPass()) break;
    ChunkExecutor* executor = Choose();
    if (executor == nullptr) break;
    Launch(executor, std::min(chunk_size_, executor->Largest()));
    chunk_size_ = std::min(chunk_size_ * 2, largest_);
    // A chunk of this epoch has met a candidate, so the chunks after it
    // are to be dropped: resolve it first.
    if (first_candidate_.load(std::memory_order_relaxed) >> 32 == epoch_) break;
  }
  for (ChunkExecutor* e : executors_) e->Submit();
}

bool SpeculativeChain::Wait(Committer* committer) {
  using Clock = std::chrono::steady_clock;
  // Longest the chain goes without looking at the run's hooks.
  constexpr std::chrono::milliseconds kPollEvery{20};
  if (!Collect()) return false;
  MutexLock lock(&wake_.mutex);
  // The front changes only on this thread, between waits.
  wake_.awaited = in_flight_.empty() ? 0 : in_flight_.front()->order;
  if (collect_every_us_ == 0) {
    while (!Ready()) {
      if (!wake_.done_cv.WaitFor(&wake_.mutex, kPollEvery)) {
        lock.Unlock();
        if (!committer->Poll()) return false;
        lock.Lock();
      }
    }
    return true;
  }
  // Some results come only when collected: look every few microseconds.
  Clock::time_point polled = Clock::now();
  while (!Ready()) {
    wake_.done_cv.WaitFor(&wake_.mutex, std::chrono::microseconds(collect_every_us_));
    lock.Unlock();
    if (!Collect()) return false;
    if (Clock::now() - polled >= kPollEvery) {
      polled = Clock::now();
      if (!committer->Poll()) return false;
    }
    lock.Lock();
  }
  return true;
}

bool SpeculativeChain::ResolveFirstCandidate() {
  for (size_t i = 0; i < in_flight_.size(); ++i) {
    Chunk_t* chunk = in_flight_[i].get();
    if (!chunk->finished.load(std::memory_order_acquire)) continue;
    if (!chunk->outcome.has_candidate || chunk->resolved) continue;
    if (knobs_.late_candidates && i == 0) continue;
    // The chunks after it assumed there was no candidate.
    DropFrom(i + 1);
    ++counters_.resolved;
    chunk->resolved = true;
    ahead_ = chunk->outcome.candidate;
    ahead_pass_ = chunk->pass;
    StepCursor(&ahead_, true, *ahead_pass_->settings);
    chunk_size_ = sizes_.first;
    return true;
  }
  return false;
}

bool SpeculativeChain::CommitFront(Committer* committer) {
  Cursor_t& committed = committer->state()->cursor;
  while (!in_flight_.empty() && in_flight_.front()->finished.load(std::memory_order_acquire)) {
    std::unique_ptr<Chunk_t> chunk = std::move(in_flight_.front());
    in_flight_.pop_front();
    chunk->executor->Left(*chunk);
    bool start_over = false;
    const ChunkOutcome_t& found = chunk->outcome;
    if (found.has_candidate) {
      // The evaluations before the candidate are committed as not new.
      committer->CountEvaluations(found.evaluated - 1);
      committed = found.candidate;
      const bool is_new = committer->Commit(found.candidate_plant, committed.plan);
      StepCursor(&committed, is_new, *here_->settings);
      // The chain after it took it as new if it was resolved, and as no
      // candidate otherwise.
      if (!is_new) {
        ++counters_.not_new;
        start_over = true;
      } else if (!chunk->resolved) {
        ++counters_.late;
        start_over = true;
      }
    } else {
      committer->CountEvaluations(found.evaluated);
      committed = found.end;
    }
    spare_.push_back(std::move(chunk));
    if (start_over) StartOver();
    if (!committer->Poll()) return false;
    if (committed.done) break;
  }
  return true;
}

Status SpeculativeChain::RunPass(Committer* committer, const PassContext_t& pass,
                                 const PassContext_t* next, bool* stopped) {
  // 1. The chunks in flight are this pass's first when the call before ran
  //    into this very context, from this very start (the state as the
  //    search left it at the boundary). Otherwise the chain starts here
  //    afresh.
  const bool take_over = next_ != nullptr && next_ == &pass && !in_flight_.empty() &&
                         in_flight_.front()->pass == next_ &&
                         in_flight_.front()->start == committer->state()->cursor;
  committer_ = committer;
  *stopped = false;
  if (take_over) {
    counters_.taken_over += in_flight_.size();
  } else {
    DropFrom(0);
    Drain();
    ahead_ = committer->state()->cursor;
    ahead_pass_ = &pass;
    chunk_size_ = sizes_.first;
  }
  here_ = &pass;
  for (ChunkExecutor* e : executors_) e->BeginPass(*here_);
  next_ = next;

  // 2. The pass, committed in order.
  bool ok = true;
  while (!committer->state()->cursor.done) {
    FillWindow();
    if (!Wait(committer)) {
      ok = false;
      break;
    }
    if (ResolveFirstCandidate() && knobs_.lockstep) continue;
    if (!CommitFront(committer)) {
      ok = false;
      break;
    }
  }
  // What an executor reported last.
  if (ok && !Collect()) ok = false;

  // 3. What runs on into the next pass stays in flight for the next call;
  //    everything else stops here.
  bool keep = ok && next_ != nullptr;
  for (const auto& chunk : in_flight_) keep = keep && chunk->pass == next_;
  if (!keep) {
    DropFrom(0);
    next_ = nullptr;
  }
  Drain();
  committer_ = nullptr;
  if (!error_.ok()) return error_;
  *stopped = !ok;
  return Status::Ok();
}

}  // namespace thistle
