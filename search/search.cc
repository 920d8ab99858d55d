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
  return SpeculativeChain::kMemoBytes + LeadTable::Bytes() + sizeof(FastSeason) + (16u << 20);
}

void StoreGlobals(const RunSettings_t& run, int pass) {
  memcpy(DailyVoids, run.voids, sizeof DailyVoids);
  g_Search_Length = run.length;
  g_SunOpenLevel = Pass(pass).open_level;
  g_SunClosedLevel = Pass(pass).closed_level;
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
    Status status = WorkerPool::Start(options.jobs, SearchHeadroomBytes(), &own_pool, &shortfall);
    if (!status.ok()) return status;
    pool = own_pool.get();
  }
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
    StoreGlobals(settings, pass);
    const PassSettings_t pass_settings(settings, pass);
    if (state->pass == 0) {
      EnterPass(1, state);
      if (options.hooks.before_output) options.hooks.before_output();
      sink->BeginPass(1);
    }
    PassRun run(pass_settings, options.hooks, sink, state);
    if (options.evaluator == Evaluator_t::kReference) {
      ok = RunPassReference(&run);
    } else {
      // The tables are large; they live for the pass, not per evaluation.
      std::unique_ptr<FastSeason> season(new FastSeason(pass_settings.season));
      std::unique_ptr<LeadTable> leads(new LeadTable());
      if (memo) memo->Clear();
      ok = chain ? chain->RunPass(&run, *season, leads.get())
                 : RunPassFast(&run, *season, memo.get(), leads.get());
    }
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
      StoreGlobals(settings, pass + 1);
      if (options.hooks.before_output) options.hooks.before_output();
      sink->BeginPass(pass + 1);
      if (options.hooks.save) {
        status = options.hooks.save(*state, true);
        if (!status.ok()) return status;
      }
      // A stop asked for while the pass ended is taken here, at the
      // boundary, rather than after the next pass's first stretch.
      if (options.hooks.stop != nullptr && options.hooks.stop->load()) {
        const PassSettings_t next(settings, pass + 1);
        *where = PassRun(next, options.hooks, sink, state).Progress();
        where->interrupted = true;
        break;
      }
    }
  }
  if (chain && options.counters != nullptr) *options.counters = chain->counters();
  return sink->Flush();
}
