#include "search/search.h"

#include <cstring>
#include <memory>
#include <string>

#include "fast/fast_season.h"
#include "fast/lead_table.h"
#include "fast/season_memo.h"
#include "model/thistle_state.h"
#include "plan/garden_steps.h"
#include "plan/sun_levels.h"
#include "search/pass_run.h"
#include "search/serial_pass.h"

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

Status RunSearch(const RunSettings_t& settings, const SearchOptions_t& options, ResultSink* sink,
                 SearchState_t* state, SearchProgress_t* where) {
  SearchProgress_t progress;
  if (where == nullptr) where = &progress;
  *where = SearchProgress_t();

  // 1. The threads and the memo of the fast evaluator, for the whole run.
  std::unique_ptr<WorkerPool> own_pool;
  WorkerPool* pool = options.pool;
  if (options.evaluator == Evaluator_t::kFast && pool == nullptr && options.jobs > 1) {
    std::string shortfall;
    Status status = StartSearchPool(options.jobs, &own_pool, &shortfall);
    if (!status.ok()) return status;
    pool = own_pool.get();
  }
  // Each pass's settings and, for the fast evaluator, its tables. Declared
  // before the chain, so that the chain, which waits for its chunks as it
  // goes, goes first.
  std::unique_ptr<PassSettings_t> pass_settings[kPassCount + 1];
  std::unique_ptr<FastSeason> seasons[kPassCount + 1];
  std::unique_ptr<LeadTable> lead_tables[kPassCount + 1];
  auto prepare = [&](int pass, bool tables) {
    if (!pass_settings[pass]) pass_settings[pass].reset(new PassSettings_t(settings, pass));
    if (tables && !seasons[pass]) {
      // The tables are large; they live for the pass, not per evaluation.
      seasons[pass].reset(new FastSeason(pass_settings[pass]->season));
      lead_tables[pass].reset(new LeadTable());
    }
  };
  std::unique_ptr<SpeculativeChain> chain;
  std::unique_ptr<SeasonMemo> memo;
  if (options.evaluator == Evaluator_t::kFast) {
    if (pool != nullptr && pool->size() > 1) {
      chain.reset(new SpeculativeChain(pool, options.knobs));
    } else {
      memo.reset(new SeasonMemo(SeasonMemo::kMostSlots));
    }
  }

  // 2. The passes, from where the state stands.
  bool ok = true;
  while (ok && !state->complete()) {
    const int pass = state->pass == 0 ? 1 : state->pass;
    const bool fast = options.evaluator == Evaluator_t::kFast;
    prepare(pass, fast);
    if (state->pass == 0) {
      EnterPass(1, state);
      if (options.hooks.before_output) options.hooks.before_output();
      sink->BeginPass(1);
    }
    PassRun run(*pass_settings[pass], options.hooks, sink, state);
    if (!fast) {
      ok = RunPassReference(&run);
    } else if (chain) {
      // The workers run on into the next pass as this one ends.
      SpeculativeChain::NextPass_t next;
      if (pass < kPassCount) {
        prepare(pass + 1, true);
        next = {pass_settings[pass + 1].get(), seasons[pass + 1].get(),
                lead_tables[pass + 1].get()};
      }
      ok = chain->RunPass(&run, *seasons[pass], lead_tables[pass].get(),
                          pass < kPassCount ? &next : nullptr);
    } else {
      memo->Clear();
      ok = RunPassFast(&run, *seasons[pass], memo.get(), lead_tables[pass].get());
    }
    // Every chunk of this pass has stopped: its tables go.
    seasons[pass].reset();
    lead_tables[pass].reset();
    *where = run.Progress();
    where->interrupted = run.stopped();
    Status status = sink->Flush();
    if (!status.ok()) return status;
    if (!run.save_status().ok()) return run.save_status();
    if (!ok) break;

    // 3. A finished pass hands over to the next, header and all at once,
    // and the state at the boundary is offered for saving.
    if (pass == kPassCount) {
      state->pass = SearchState_t::kDone;
    } else {
      EnterPass(pass + 1, state);
      if (options.hooks.before_output) options.hooks.before_output();
      sink->BeginPass(pass + 1);
      if (options.hooks.save) {
        status = options.hooks.save(*state, true);
        if (!status.ok()) return status;
      }
      // A stop asked for while the pass ended is taken here, at the
      // boundary, rather than after the next pass's first stretch.
      if (options.hooks.stop != nullptr && options.hooks.stop->load()) {
        prepare(pass + 1, false);
        *where = PassRun(*pass_settings[pass + 1], options.hooks, sink, state).Progress();
        where->interrupted = true;
        break;
      }
    }
  }
  if (chain && options.counters != nullptr) *options.counters = chain->counters();
  return sink->Flush();
}
