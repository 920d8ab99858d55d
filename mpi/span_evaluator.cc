#include "mpi/span_evaluator.h"

#include <algorithm>
#include <utility>

#include "search/chunk_chain.h"

namespace thistle {

SpanEvaluator::SpanEvaluator(WorkerPool* pool) : pool_(pool) {
  const int slots = SpeculativeChain::MemoSlots(pool_->size());
  memos_ = SeasonMemo::Many(pool_->size(), slots);
}

SpanEvaluator::~SpanEvaluator() {
  for (auto& span : spans_) Cancel(span->span.id);
  Drain();
}

void SpanEvaluator::Quiesce() {
  while (!spans_.empty()) Cancel(spans_.front()->span.id);
  Drain();
}

void SpanEvaluator::BeginPass(const PassSettings_t& settings) {
  // No piece runs from here on: the tables are the owner's again.
  Quiesce();
  if (settings_) tables_.Drop(settings_->pass);
  settings_.reset(new PassSettings_t(settings));
  pass_ = &tables_.Of(*settings_);
  for (auto& memo : memos_) memo->Clear();
}

void SpanEvaluator::Submit(const Span_t& span) {
  std::unique_ptr<SpanState_t> state(new SpanState_t());
  state->span = span;
  // Pieces small enough that every thread gets a share and a candidate
  // stops its span soon, large enough that queueing costs little.
  const uint64_t per_thread = span.count / (2 * static_cast<uint64_t>(pool_->size())) + 1;
  const uint64_t piece = std::min(kLargestPiece, std::max<uint64_t>(8, per_thread));
  Cursor_t c = span.start;
  for (uint64_t left = span.count; left > 0 && !c.done;) {
    const uint64_t n = std::min(piece, left);
    std::unique_ptr<Piece_t> p(new Piece_t());
    p->span = state.get();
    p->index = state->pieces.size();
    p->start = c;
    p->count = n;
    state->pieces.push_back(std::move(p));
    SkipCursor(&c, n, *settings_);
    left -= n;
  }
  ++counters_.spans;
  counters_.pieces += state->pieces.size();
  unstarted_.fetch_add(state->pieces.size(), std::memory_order_relaxed);
  for (auto& p : state->pieces) {
    Piece_t* task = p.get();
    pool_->Submit([this, task](int worker) { RunPiece(task, worker); });
  }
  spans_.push_back(std::move(state));
}

void SpanEvaluator::RunPiece(Piece_t* piece, int worker) {
  // The last piece queued: the owner, which waits long while the threads
  // have work, looks for the next span now.
  if (unstarted_.fetch_sub(1, std::memory_order_relaxed) == 1) {
    MutexLock lock(&mutex_);
    woken_ = true;
    piece_cv_.NotifyAll();
  }
  if (!piece->cancelled.load(std::memory_order_relaxed)) {
    const auto began = std::chrono::steady_clock::now();
    const Span_t& span = piece->span->span;
    EvaluateChunk(
        *pass_, memos_[worker].get(), piece->start, piece->count,
        [&span](int key) { return span.keys.Has(key); },
        [piece] { return piece->cancelled.load(std::memory_order_relaxed); }, &piece->outcome);
    if (piece->outcome.has_candidate) {
      // The pieces after it assumed there was none.
      const auto& pieces = piece->span->pieces;
      for (size_t i = piece->index + 1; i < pieces.size(); ++i) {
        pieces[i]->cancelled.store(true, std::memory_order_relaxed);
      }
    }
    piece->busy_ns = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                               std::chrono::steady_clock::now() - began)
                                               .count());
    evaluated_.fetch_add(piece->outcome.evaluated, std::memory_order_relaxed);
    busy_ns_.fetch_add(piece->busy_ns, std::memory_order_relaxed);
  } else {
    piece->outcome.cancelled = true;
  }
  // Under the lock, so that the evaluator cannot go away before the notify,
  // and so that of two pieces that complete a span, the second sees the
  // first finished. The span is looked at before this piece is marked
  // finished: once all its pieces are, the owner may free it. (A span
  // cancelled or reported already may wake the owner once more for
  // nothing.)
  MutexLock lock(&mutex_);
  const bool wake = draining_ || Complete(*piece->span, piece);
  piece->finished.store(true, std::memory_order_release);
  if (wake) {
    woken_ = true;
    piece_cv_.NotifyAll();
  }
}

bool SpanEvaluator::Complete(const SpanState_t& span, const Piece_t* done) {
  for (const auto& p : span.pieces) {
    if (p.get() != done && !p->finished.load(std::memory_order_acquire)) return false;
    if (p->outcome.has_candidate || p->outcome.end.done) return true;
  }
  return true;
}

void SpanEvaluator::Cancel(uint64_t id) {
  for (size_t i = 0; i < spans_.size(); ++i) {
    if (spans_[i]->span.id != id) continue;
    for (auto& p : spans_[i]->pieces) p->cancelled.store(true, std::memory_order_relaxed);
    retired_.push_back(std::move(spans_[i]));
    spans_.erase(spans_.begin() + static_cast<std::ptrdiff_t>(i));
    break;
  }
  Reap();
}

void SpanEvaluator::TakeDone(std::vector<SpanResult_t>* done) {
  for (size_t s = 0; s < spans_.size();) {
    SpanState_t& state = *spans_[s];
    // 1. Walk the pieces in order up to the first unfinished one, a
    //    candidate or the end of the sequence.
    SpanResult_t result;
    result.id = state.span.id;
    bool complete = true;
    for (const auto& p : state.pieces) {
      if (!p->finished.load(std::memory_order_acquire)) {
        complete = false;
        break;
      }
      result.evaluated += p->outcome.evaluated;
      result.busy_us += p->busy_ns;
      if (p->outcome.has_candidate) {
        result.has_candidate = true;
        result.candidate = p->outcome.candidate;
        result.candidate_key = p->outcome.candidate_plant.Value();
        break;
      }
      if (p->outcome.end.done) {
        result.ends_sequence = true;
        result.end = p->outcome.end;
        break;
      }
    }
    if (!complete) {
      ++s;
      continue;
    }
    // 2. Report it; pieces after a candidate may still be stopping.
    result.busy_us /= 1000;
    ++counters_.reported;
    counters_.evaluated_kept += result.evaluated;
    done->push_back(result);
    retired_.push_back(std::move(spans_[s]));
    spans_.erase(spans_.begin() + static_cast<std::ptrdiff_t>(s));
  }
  Reap();
}

void SpanEvaluator::WaitForPiece(std::chrono::microseconds wait) {
  // A wake-up since the caller's last look is not lost: `woken_` keeps it.
  MutexLock lock(&mutex_);
  if (!woken_) piece_cv_.WaitFor(&mutex_, wait);
  woken_ = false;
}

void SpanEvaluator::AddCounters(ServeCounters_t* counters) const {
  counters->spans += counters_.spans;
  counters->reported += counters_.reported;
  counters->pieces += counters_.pieces;
  counters->evaluated += evaluated_.load(std::memory_order_relaxed);
  counters->evaluated_kept += counters_.evaluated_kept;
  counters->busy_us += busy_ns_.load(std::memory_order_relaxed) / 1000;
}

bool SpanEvaluator::AllFinished(const SpanState_t& span) {
  for (const auto& p : span.pieces) {
    if (!p->finished.load(std::memory_order_acquire)) return false;
  }
  return true;
}

void SpanEvaluator::Reap() {
  for (size_t i = 0; i < retired_.size();) {
    if (AllFinished(*retired_[i])) {
      retired_[i] = std::move(retired_.back());
      retired_.pop_back();
    } else {
      ++i;
    }
  }
}

void SpanEvaluator::Drain() {
  const auto all_finished = [this] {
    for (const auto& span : retired_) {
      if (!AllFinished(*span)) return false;
    }
    for (const auto& span : spans_) {
      if (!AllFinished(*span)) return false;
    }
    return true;
  };
  {
    MutexLock lock(&mutex_);
    draining_ = true;
    while (!all_finished()) piece_cv_.Wait(&mutex_);
    draining_ = false;
  }
  retired_.clear();
}

}  // namespace thistle
