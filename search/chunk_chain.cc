#include "search/chunk_chain.h"

#include <algorithm>
#include <chrono>

int SpeculativeChain::MemoSlots(int workers) {
  int slots = SeasonMemo::kMostSlots;
  while (slots > 256 &&
         static_cast<size_t>(slots) * static_cast<size_t>(workers) * SeasonMemo::kEntryBytes >
             kMemoBytes) {
    slots /= 2;
  }
  return slots;
}

bool SpeculativeChain::Chunk_t::Known(int key) const {
  if (known.Has(key)) return true;
  for (int k : extra_known) {
    if (k == key) return true;
  }
  return false;
}

SpeculativeChain::SpeculativeChain(WorkerPool* pool, const ChainKnobs_t& knobs)
    : pool_(pool), knobs_(knobs) {
  const int slots = MemoSlots(pool_->size());
  memos_ = SeasonMemo::Many(pool_->size(), slots);
  memo_serials_.assign(memos_.size(), 0);
}

SpeculativeChain::~SpeculativeChain() {
  DropFrom(0);
  Drain();
}

void SpeculativeChain::RunChunk(Chunk_t* chunk, SeasonMemo* memo, uint64_t* memo_serial) {
  const PassContext_t& pass = *chunk->context;
  // What the memo learnt in another pass holds for other settings.
  if (*memo_serial != pass.serial) {
    memo->Clear();
    *memo_serial = pass.serial;
  }
  ChunkOutcome_t out;
  EvaluateChunk(
      *pass.settings, *pass.season, pass.leads, memo, chunk->start, chunk->count,
      [chunk](int key) { return chunk->Known(key); },
      [chunk, &pass] {
        // Dropped, or to be: a chunk after an earlier candidate.
        return chunk->cancelled.load(std::memory_order_relaxed) ||
               Superseded(*pass.first_candidate, chunk->order);
      },
      &out);
  // A cancelled chunk's results are never looked at.
  chunk->evaluated = out.evaluated;
  chunk->has_candidate = out.has_candidate;
  if (out.has_candidate) {
    // The chunks after this one stop at their next look.
    MetCandidate(pass.first_candidate, chunk->order);
    chunk->candidate = out.candidate;
    chunk->candidate_plant = out.candidate_plant;
  }
  chunk->end = out.end;
}

bool SpeculativeChain::Superseded(const std::atomic<uint64_t>& first, uint64_t order) {
  const uint64_t met = first.load(std::memory_order_relaxed);
  return met >> 32 == order >> 32 && met < order;
}

void SpeculativeChain::MetCandidate(std::atomic<uint64_t>* first, uint64_t order) {
  uint64_t met = first->load(std::memory_order_relaxed);
  // Keep the earliest candidate of the newest epoch.
  while (met >> 32 < order >> 32 || (met >> 32 == order >> 32 && met > order)) {
    if (first->compare_exchange_weak(met, order, std::memory_order_relaxed)) return;
  }
}

void SpeculativeChain::Launch(const Cursor_t& start, uint64_t count) {
  std::unique_ptr<Chunk_t> chunk;
  if (spare_.empty()) {
    chunk.reset(new Chunk_t());
  } else {
    chunk = std::move(spare_.back());
    spare_.pop_back();
  }
  chunk->context = ahead_pass_;
  chunk->start = start;
  chunk->count = count;
  if (++launched_ == 0) {
    // After 2^32 launches the numbers start over, in a new epoch.
    ++epoch_;
    launched_ = 1;
  }
  chunk->order = static_cast<uint64_t>(epoch_) << 32 | launched_;
  chunk->known = run_->state()->known;
  chunk->extra_known.clear();
  if (!knobs_.forget_pending_keys) {
    for (const auto& before : in_flight_) {
      if (before->resolved) chunk->extra_known.push_back(before->candidate_plant.Value());
    }
  }
  chunk->cancelled.store(false, std::memory_order_relaxed);
  chunk->finished.store(false, std::memory_order_relaxed);
  chunk->resolved = false;
  Chunk_t* task = chunk.get();
  in_flight_.push_back(std::move(chunk));
  launching_.push_back([this, task](int worker) {
    // A chunk dropped while it waited in the queue is not evaluated.
    task->ran = !task->cancelled.load(std::memory_order_relaxed);
    if (task->ran) RunChunk(task, memos_[worker].get(), &memo_serials_[worker]);
    // Once `finished` is set the calling thread may reuse the chunk: what
    // the wake-up below depends on is read before.
    const uint64_t order = task->order;
    const bool candidate = task->ran && task->has_candidate;
    // Under the lock, so that the chain cannot go away before the notify.
    std::lock_guard<std::mutex> lock(mutex_);
    task->finished.store(true, std::memory_order_release);
    // Waking the calling thread is a system call: only for what it waits
    // on (see Ready and Drain). Not for each dropped chunk as such: after a
    // candidate, dozens of them leave the queue at once.
    if (knobs_.lockstep || candidate || order == awaited_ || draining_) done_cv_.notify_all();
  });
}

void SpeculativeChain::DropFrom(size_t first) {
  // Chunks launched from now on are not stopped by candidates met so far:
  // the chain goes on from a point that no candidate before it can drop
  // (a resolved candidate, the committed point), even when nothing after
  // it is dropped here.
  ++epoch_;
  for (size_t i = first; i < in_flight_.size(); ++i) {
    // Running chunks see this at their next check and stop early; queued
    // ones skip their work.
    in_flight_[i]->cancelled.store(true, std::memory_order_relaxed);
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
  // Its results were written before `finished` was set (acquired by the
  // caller); a chunk dropped in the queue never ran and counts nothing.
  ++counters_.dropped_chunks;
  if (!chunk->ran) return;
  counters_.wasted += chunk->evaluated;
  if (chunk->has_candidate) ++counters_.dropped_candidates;
}

void SpeculativeChain::Drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  draining_ = true;
  done_cv_.wait(lock, [this] {
    for (const auto& chunk : dropped_) {
      if (!chunk->finished.load(std::memory_order_acquire)) return false;
    }
    return true;
  });
  draining_ = false;
  lock.unlock();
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
    if (chunk->has_candidate && !chunk->resolved) return true;
  }
  return false;
}

void SpeculativeChain::StartOver() {
  DropFrom(0);
  ahead_ = run_->state()->cursor;
  ahead_pass_ = here_;
  chunk_size_ = kFirstChunk;
}

bool SpeculativeChain::AheadIntoNextPass() {
  if (ahead_pass_ != here_ || next_ == nullptr) return false;
  // As the search enters the next pass; the chunks start small again, for
  // its first results.
  ParkCursor(&ahead_);
  ahead_pass_ = next_;
  chunk_size_ = kFirstChunk;
  return true;
}

void SpeculativeChain::FillWindow() {
  // The window holds kWindowPerWorker chunks of the largest size for each
  // worker and two more, and the shorter chunks of a ramp on top: counted
  // among them, the ramp after a candidate left the workers a few
  // microseconds of work each, and they waited on this thread between one
  // doubling and the next. In lockstep, where a round waits for every
  // chunk anyway, each chunk counts and the window is two a worker: rounds
  // stay short, and a candidate left unresolved is committed soon.
  // One call launches at most two a worker: the thread comes back as soon
  // as a chunk finishes, and meanwhile a candidate may have turned up.
  // Launching a whole deep window at once after each candidate (a few
  // microseconds a chunk) kept it from resolving the next one.
  const size_t workers = static_cast<size_t>(pool_->size());
  const size_t per_call = 2 * workers + 2;
  const size_t window = knobs_.lockstep ? per_call
                                        : std::min(kWindowPerWorker * workers + 2, kMostWindow);
  auto counts = [this](uint64_t count) { return knobs_.lockstep || count >= kLargestChunk; };
  size_t full = 0;
  for (const auto& chunk : in_flight_) full += counts(chunk->count);
  size_t added = 0;
  for (size_t n = 1; full < window && added < per_call; ++n) {
    if (ahead_.done && !AheadIntoNextPass()) break;
    full += counts(chunk_size_);
    added += counts(chunk_size_);
    Launch(ahead_, chunk_size_);
    SkipCursor(&ahead_, chunk_size_, *ahead_pass_->settings);
    chunk_size_ = std::min(chunk_size_ * 2, kLargestChunk);
    // The chunks go to the pool after the 1st, 2nd, 4th, 8th... launch:
    // after a candidate the first, short chunks, which are the likeliest to
    // hold the next one, start at once, while the cursor is skipped ahead
    // for the longer ones (microseconds each); and a window takes a few
    // hand-overs, not one per chunk.
    if ((n & (n - 1)) == 0) pool_->SubmitAll(&launching_);
    // A chunk of this epoch has met a candidate, so the chunks after it
    // are to be dropped: resolve it first.
    if (first_candidate_.load(std::memory_order_relaxed) >> 32 == epoch_) break;
  }
  pool_->SubmitAll(&launching_);
}

bool SpeculativeChain::Wait(PassRun* run) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The front changes only on this thread, between waits.
  awaited_ = in_flight_.empty() ? 0 : in_flight_.front()->order;
  while (!Ready()) {
    if (done_cv_.wait_for(lock, std::chrono::milliseconds(20)) == std::cv_status::timeout) {
      lock.unlock();
      if (!run->Poll()) return false;
      lock.lock();
    }
  }
  return true;
}

bool SpeculativeChain::ResolveFirstCandidate() {
  for (size_t i = 0; i < in_flight_.size(); ++i) {
    Chunk_t* chunk = in_flight_[i].get();
    if (!chunk->finished.load(std::memory_order_acquire)) continue;
    if (!chunk->has_candidate || chunk->resolved) continue;
    if (knobs_.late_candidates && i == 0) continue;
    // The chunks after it assumed there was no candidate.
    DropFrom(i + 1);
    ++counters_.resolved;
    chunk->resolved = true;
    ahead_ = chunk->candidate;
    ahead_pass_ = chunk->context;
    StepCursor(&ahead_, true, *ahead_pass_->settings);
    chunk_size_ = kFirstChunk;
    return true;
  }
  return false;
}

bool SpeculativeChain::CommitFront(PassRun* run) {
  Cursor_t& committed = run->state()->cursor;
  while (!in_flight_.empty() && in_flight_.front()->finished.load(std::memory_order_acquire)) {
    std::unique_ptr<Chunk_t> chunk = std::move(in_flight_.front());
    in_flight_.pop_front();
    bool start_over = false;
    if (chunk->has_candidate) {
      // The evaluations before the candidate are committed as not new.
      run->CountEvaluations(chunk->evaluated - 1);
      committed = chunk->candidate;
      const bool is_new = run->Commit(chunk->candidate_plant, committed.plan);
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
      run->CountEvaluations(chunk->evaluated);
      committed = chunk->end;
    }
    spare_.push_back(std::move(chunk));
    if (start_over) StartOver();
    if (!run->Poll()) return false;
    if (committed.done) break;
  }
  return true;
}

bool SpeculativeChain::RunPass(PassRun* run, const FastSeason& season, LeadTable* leads,
                               const NextPass_t* next) {
  // 1. The chunks in flight are this pass's first when the call before ran
  //    into it with these settings and tables, from this very start (the
  //    state as the search left it at the boundary). Otherwise the chain
  //    starts here afresh.
  const bool take_over = next_ != nullptr && next_->settings == &run->settings() &&
                         next_->season == &season && next_->leads == leads && !in_flight_.empty() &&
                         in_flight_.front()->context == next_ &&
                         in_flight_.front()->start == run->state()->cursor;
  run_ = run;
  if (take_over) {
    here_ = next_;
    counters_.taken_over += in_flight_.size();
  } else {
    DropFrom(0);
    Drain();
    here_ = &contexts_[0];
    *here_ = PassContext_t{&run->settings(), &season, leads, &first_candidate_, ++serial_};
    ahead_ = run->state()->cursor;
    ahead_pass_ = here_;
    chunk_size_ = kFirstChunk;
  }
  next_ = nullptr;
  if (next != nullptr) {
    // The other context: no chunk points to it any more.
    next_ = here_ == &contexts_[0] ? &contexts_[1] : &contexts_[0];
    *next_ = PassContext_t{next->settings, next->season, next->leads, &first_candidate_, ++serial_};
  }

  // 2. The pass, committed in order.
  bool ok = true;
  while (!run->state()->cursor.done) {
    FillWindow();
    if (!Wait(run)) {
      ok = false;
      break;
    }
    if (ResolveFirstCandidate() && knobs_.lockstep) continue;
    if (!CommitFront(run)) {
      ok = false;
      break;
    }
  }

  // 3. What runs on into the next pass stays in flight for the next call;
  //    everything else stops here.
  bool keep = ok && next_ != nullptr;
  for (const auto& chunk : in_flight_) keep = keep && chunk->context == next_;
  if (!keep) {
    DropFrom(0);
    next_ = nullptr;
  }
  Drain();
  run_ = nullptr;
  return ok;
}
