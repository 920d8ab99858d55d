#ifndef THISTLE_SEARCH_SEARCH_H_
#define THISTLE_SEARCH_SEARCH_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/status.h"
#include "search/chunk_chain.h"
#include "search/hooks.h"
#include "search/result_sink.h"
#include "search/search_state.h"
#include "search/settings.h"
#include "search/worker_pool.h"

namespace thistle {

// How plans are evaluated.
enum class Evaluator_t {
  kReference,  // every plan grown step by step through all 25 rules
  kFast,       // shortcuts that give the same levels to the bit
};

struct SearchOptions_t {
  Evaluator_t evaluator = Evaluator_t::kFast;
  // Threads evaluating plans with the fast evaluator: those of `pool` when
  // given, else `jobs` started for the search. One, and no executors, runs
  // everything on the caller. The reference evaluator always runs on the
  // caller.
  int jobs = 1;
  WorkerPool* pool = nullptr;
  SearchHooks_t hooks;
  // Executors beside the pool for the chain (the other processes of a
  // distributed search; they must outlive the search), and its chunk sizes.
  std::vector<ChunkExecutor*> executors;
  ChainSizes_t sizes;
  // For tests: forced paths of the chain, and where to count
  // their start-overs (may be null).
  ChainKnobs_t knobs;
  ChainCounters_t* counters = nullptr;
};

// Bytes the fast search allocates after its threads are started (memos,
// tables, buffers), with room to spare: the headroom for WorkerPool::Start.
size_t SearchHeadroomBytes();

// Starts the `jobs` threads of a fast search (WorkerPool::Start with
// SearchHeadroomBytes): the one way every program starts them.
Status StartSearchPool(int jobs, std::unique_ptr<WorkerPool>* pool, std::string* shortfall);

// Runs the search with `settings` from `*state` (a fresh SearchState_t for
// a whole run): the "No Sun" pass, then the "Sun High" pass, handing pass
// beginnings and new results to `sink`, and leaves `*state` where it
// stopped (complete() after a whole run). Fails when the output cannot be written or the threads
// cannot be started. A stop request ends it early with `where->interrupted` set and an ok status.
// `where` may be null.
Status RunSearch(const RunSettings_t& settings, const SearchOptions_t& options, ResultSink* sink,
                 SearchState_t* state, SearchProgress_t* where = nullptr);

}  // namespace thistle

#endif  // THISTLE_SEARCH_SEARCH_H_
