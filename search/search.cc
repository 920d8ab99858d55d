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
#include "search/pass_loop.h"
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

namespace {

// The fast evaluator's tables of each pass, made as a pass first needs them
// and dropped once every chunk of it has stopped: they are large.
class PassTables {
 public:
  SpeculativeChain::PassTables_t Of(const PassSettings_t& settings) {
    const int pass = settings.pass;
    if (!seasons_[pass]) {
      seasons_[pass].reset(new FastSeason(settings.season));
      leads_[pass].reset(new LeadTable());
    }
    return {&settings, seasons_[pass].get(), leads_[pass].get()};
  }
  void Drop(int pass) {
    seasons_[pass].reset();
    leads_[pass].reset();
  }

 private:
  std::unique_ptr<FastSeason> seasons_[kPassCount + 1];
  std::unique_ptr<LeadTable> leads_[kPassCount + 1];
};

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
    step = [](PassRun* run, const PassSettings_t*, bool* stopped) {
      *stopped = !RunPassReference(run);
      return Status::Ok();
    };
  } else if (pool != nullptr && (pool->size() > 1 || !options.executors.empty())) {
    chain.reset(new SpeculativeChain(pool, options.knobs, options.sizes, options.executors));
    step = [&chain, &tables](PassRun* run, const PassSettings_t* next, bool* stopped) {
      // The workers run on into the next pass as this one ends.
      const SpeculativeChain::PassTables_t here = tables.Of(run->settings());
      SpeculativeChain::PassTables_t ahead;
      if (next != nullptr) ahead = tables.Of(*next);
      Status status = chain->RunPass(run, here, next != nullptr ? &ahead : nullptr, stopped);
      // Every chunk of this pass has stopped: its tables go.
      tables.Drop(run->settings().pass);
      return status;
    };
  } else {
    memo.reset(new SeasonMemo(SeasonMemo::kMostSlots));
    step = [&memo, &tables](PassRun* run, const PassSettings_t*, bool* stopped) {
      const SpeculativeChain::PassTables_t here = tables.Of(run->settings());
      memo->Clear();
      *stopped = !RunPassFast(run, *here.season, memo.get(), here.leads);
      tables.Drop(run->settings().pass);
      return Status::Ok();
    };
  }

  // 3. The passes, from where the state stands.
  Status status = RunPasses(passes, options.hooks, sink, state, where, step);
  if (chain && options.counters != nullptr) *options.counters = chain->counters();
  return status;
}
