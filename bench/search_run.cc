// search_run: the program's search (same command line, same output), then one
// line on standard error with the committed counts of the run:
//   evaluations=N results=M
// and, in a build with THISTLE_COUNT_TICKS, one more with the ticks the
// fast season computed and how its tables answered:
//   ticks=N ticks_step0=N ...
// and one with what the speculation of the chain cost:
//   chain: resolved=N dropped_chunks=N ...
// run_bench.sh compares the first line across evaluators and job counts.
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "driver/cli.h"
#include "driver/setup.h"
#include "fast/tick_count.h"
#include "search/search.h"
#include "view/result_formats.h"

namespace thistle {

namespace {

int SearchRun(int argc, char** argv) {
  CommandLine_t cl;
  Status status = ParseCommandLine(argc, argv, Program_t(), &cl);
  if (!status.ok() || cl.action != CommandLine_t::kRun) {
    fprintf(stderr, "search_run: %s\n",
            status.ok() ? "only a search can be run here" : status.message().c_str());
    return kExitUsage;
  }
  std::vector<std::string> warnings;
  Setup_t setup;
  status = ReadSetup(cl.setup_path.c_str(), &warnings, &setup);
  for (const std::string& w : warnings) fprintf(stderr, "search_run: warning: %s\n", w.c_str());
  if (!status.ok()) {
    fprintf(stderr, "search_run: %s\n", status.message().c_str());
    return kExitUsage;
  }
  PrintSetupEcho(setup.values, stdout);

  // Jobs as the program chooses them, so both run the same search.
  SearchOptions_t options;
  options.evaluator = cl.reference ? Evaluator_t::kReference : Evaluator_t::kFast;
  options.jobs = JobsOf(cl);
  TextSink sink(stdout);
  SearchState_t state;
  SearchProgress_t where;
  ChainCounters_t chain;
  options.counters = &chain;
  status = RunSearch(setup.settings, options, &sink, &state, &where);
  if (!status.ok()) {
    fprintf(stderr, "search_run: %s\n", status.message().c_str());
    return kExitOutputFailed;
  }
  fprintf(stderr, "evaluations=%" PRIu64 " results=%" PRIu64 "\n", where.evaluations,
          where.results);
  // What the chain's speculation cost (zeros on one thread).
  fprintf(stderr,
          "chain: resolved=%" PRIu64 " dropped_chunks=%" PRIu64 " dropped_candidates=%" PRIu64
          " wasted=%" PRIu64 " late=%" PRIu64 " not_new=%" PRIu64 " taken_over=%" PRIu64 "\n",
          chain.resolved, chain.dropped_chunks, chain.dropped_candidates, chain.wasted, chain.late,
          chain.not_new, chain.taken_over);
  char counts[512];
  FormatTickCounts(counts, sizeof counts);
  if (counts[0] != '\0') fprintf(stderr, "%s\n", counts);
  return kExitOk;
}

}  // namespace

}  // namespace thistle

int main(int argc, char** argv) { return thistle::SearchRun(argc, argv); }
