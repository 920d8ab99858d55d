#ifndef THISTLE_DRIVER_PROGRAM_H_
#define THISTLE_DRIVER_PROGRAM_H_

#include <functional>
#include <memory>

#include "base/status.h"
#include "driver/cli.h"
#include "search/hooks.h"
#include "search/result_sink.h"
#include "search/search.h"
#include "search/search_state.h"
#include "search/settings.h"
#include "search/worker_pool.h"

namespace thistle {

// Where a program built on RunProgram differs from thistle-search. The
// functions may be empty.
struct ProgramHooks_t {
  // Which program it is, for its command line.
  Program_t program;
  // Starts the run's threads into `*pool` (may leave it empty for the
  // reference search) in place of the program's own start, once the setup,
  // the checkpoint and the files are checked and the run goes ahead, before
  // any output. A failure ends the program with exit 2 and its message.
  std::function<Status(const RunSettings_t& settings, const CommandLine_t& command_line,
                       std::unique_ptr<WorkerPool>* pool)>
      start;
  // Runs the search in place of RunSearch (same contract).
  std::function<Status(const RunSettings_t& settings, const SearchOptions_t& options,
                       ResultSink* sink, SearchState_t* state, SearchProgress_t* where)>
      search;
};

// Runs the program with the command line `argv` and returns its exit
// status. When the search stopped on a signal, `*stop_signal` is that
// signal (else 0) and the status is 128 plus it: the caller ends by it.
int RunProgram(int argc, char** argv, const ProgramHooks_t& hooks, int* stop_signal);

}  // namespace thistle

#endif  // THISTLE_DRIVER_PROGRAM_H_
