#include "search/search.h"

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fast/fast_season.h"
#include "fast/lead_table.h"
#include "fast/season_memo.h"
#include "model/thistle_state.h"
#include "plan/garden_steps.h"
#include "plan/sun_levels.h"
#include "search/committer.h"
#include "search/pass_context.h"
#include "search/serial_pass.h"

namespace thistle {

double PassShare(const SearchProgress_t& p) {
  if (!(p.pass_calls > 0)) return 0;
  const long double share = static_cast<long double>(p.calls) / p.pass_calls;
  return share > 1 ? 1.0 : static_cast<double>(share);
}

size_t SearchHeadroomBytes() {
  // Two passes' tables at once: the next pass's chunks start as this one ends.
  return SpeculativeChain::kMemoBytes + 2 * (LeadTable::Bytes() + sizeof(FastSeason)) + (16u << 20);
}

Status StartSearchPool(int jobs, std::unique_ptr<WorkerPool>* pool, std::string* shortfall) {
  return WorkerPool::Start(jobs, SearchHeadroomBytes(), pool, shortfall);
}

namespace {

// Runs one pass from the committer's state, leaving the state where it
// stopped; `next` is the pass after it (null after the last), for an
// step that starts on it early. Sets `*stopped` when the pass ended
// early (a stop request, a failed write or save: see Committer::Poll).
using PassStep =
    std::function<Status(Committer* committer, const PassSettings_t* next, bool* stopped)>;

// The settings of every pass of a run, pass 1 first. A step may start on
// the next pass before this one is over, and what it starts may outlive
// the passes: the caller keeps them for the whole run.
std::vector<PassSettings_t> PassesOf(const RunSettings_t& settings) {
  std::vector<PassSettings_t> passes;
  for (int pass = 1; pass <= kPassCount; ++pass) passes.emplace_back(settings, pass);
  return passes;
}

// The passes of a search from `*state` with `passes` (PassesOf the run's
// settings), each run by `run_pass`: the pass headers, the state at each
// boundary offered for saving, a stop asked for as a pass ends taken at
// the boundary, and `*where` as the search left it. The contract of
// RunSearch.
Status RunPasses(const std::vector<PassSettings_t>& passes, const SearchHooks_t& hooks,
                 ResultSink* sink, SearchState_t* state, SearchProgress_t* where,
                 const PassStep& run_pass) {
  while (!state->complete()) {
    // 1. The pass the state is in, its header first in a fresh run.
    const int pass = state->pass == 0 ? 1 : state->pass;
    if (state->pass == 0) {
      EnterPass(1, state);
      if (hooks.before_output) hooks.before_output();
      sink->BeginPass(1);
    }

    // 2. The pass itself.
    Committer committer(passes[pass - 1], hooks, sink, state);
    bool stopped = false;
    Status status = run_pass(&committer, pass < kPassCount ? &passes[pass] : nullptr, &stopped);
    *where = committer.Progress();
    where->interrupted = committer.stopped();
    if (!status.ok()) return status;
    status = sink->Flush();
    if (!status.ok()) return status;
    if (!committer.save_status().ok()) return committer.save_status();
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
      // A stop asked for while the pass ended is taken here, at the
      // boundary, rather than after the next pass's first stretch.
      if (hooks.stop != nullptr && hooks.stop->load()) {
        *where = Committer(passes[pass], hooks, sink, state).Progress();
        where->interrupted = true;
        break;
      }
    }
  }
  return sink->Flush();
}

}  // namespace

Status RunSearch(const RunSettings_t& settings, const SearchOptions_t& options, ResultSink* sink,
                 SearchState_t* state, SearchProgress_t* where) {
  SearchProgress_t progress;
  if (where == nullptr) where = &progress;
  *where = SearchProgress_t();

  // 1. The threads of the fast evaluator, for the whole run.
  std::unique_ptr<WorkerPool> own_pool;
  WorkerPool* pool = options.pool;
  if (options.evaluator == Evaluator_t::kFast && pool == nullptr && options.jobs > 1) {
    std::string shortfall;
    Status status = StartSearchPool(options.jobs, &own_pool, &shortfall);
    if (!status.ok()) return status;
    pool = own_pool.get();
  }

  // 2. The step that runs each pass: the reference evaluation, the fast
  //    season on this thread, or the chain over the workers (and the other
  //    processes' executors). The passes' settings and tables are declared
  //    before the chain, so that the chain, which waits for its chunks as
  //    it goes, goes first.
  const std::vector<PassSettings_t> passes = PassesOf(settings);
  PassTables tables;
  std::unique_ptr<SpeculativeChain> chain;
  std::unique_ptr<SeasonMemo> memo;
  PassStep step;
  if (options.evaluator == Evaluator_t::kReference) {
    step = [](Committer* committer, const PassSettings_t*, bool* stopped) {
      *stopped = !RunPassReference(committer);
      return Status::Ok();
    };
  } else if (pool != nullptr && (pool->size() > 1 || !options.executors.empty())) {
    chain.reset(new SpeculativeChain(pool, options.knobs, options.sizes, options.executors));
    step = [&chain, &tables](Committer* committer, const PassSettings_t* next, bool* stopped) {
      // The workers run on into the next pass as this one ends.
      const PassContext_t& pass = tables.Of(committer->settings());
      const PassContext_t* ahead = next != nullptr ? &tables.Of(*next) : nullptr;
      Status status = chain->RunPass(committer, pass, ahead, stopped);
      // Every chunk of this pass has stopped: its tables go.
      tables.Drop(committer->settings().pass);
      return status;
    };
  } else {
    memo.reset(new SeasonMemo(SeasonMemo::CoreSlots()));
    step = [&memo, &tables](Committer* committer, const PassSettings_t*, bool* stopped) {
      memo->Clear();
      *stopped = !RunPassFast(committer, tables.Of(committer->settings()), memo.get());
      tables.Drop(committer->settings().pass);
      return Status::Ok();
    };
  }

  // 3. The passes, from where the state stands.
  Status status = RunPasses(passes, options.hooks, sink, state, where, step);
  if (chain && options.counters != nullptr) *options.counters = chain->counters();
  return status;
}

}  // namespace thistle
