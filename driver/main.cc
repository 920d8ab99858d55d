// thistle-search: the command-line front end. Everything else is in the
// library; this file parses the command line, reports and sets exit codes.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "driver/cli.h"
#include "driver/progress.h"
#include "driver/setup.h"
#include "search/result_sink.h"
#include "search/search.h"
#include "search/worker_pool.h"

namespace {

void Error(const std::string& message) {
  fprintf(stderr, "%s: %s\n", kProgramName, message.c_str());
}

// Flushes standard output; a failed write is reported, never exit 0.
int FinishOutput() {
  if (fflush(stdout) != 0 || ferror(stdout)) {
    Error(std::string("cannot write to standard output: ") + strerror(errno));
    return kExitOutputFailed;
  }
  return kExitOk;
}

int Run(int argc, char** argv) {
  CommandLine_t cl;
  Status status = ParseCommandLine(argc, argv, &cl);
  if (!status.ok()) {
    Error(status.message() + " (see --help)");
    return kExitUsage;
  }
  if (cl.action == CommandLine_t::kHelp) {
    PrintUsage(stdout);
    return FinishOutput();
  }
  if (cl.action == CommandLine_t::kVersion) {
    printf("%s %s\n", kProgramName, kProgramVersion);
    return FinishOutput();
  }

  // 1. The setup, read but not yet echoed.
  std::vector<std::string> warnings;
  SetupValues_t values;
  status = ReadSetup(cl.setup_path.c_str(), &warnings, &values);
  for (const std::string& w : warnings) Error("warning: " + w);
  if (!status.ok()) {
    std::string hint;
    if (!cl.setup_path_given && status.message().rfind("cannot open", 0) == 0) {
      hint = " (no setup file named; give one as an argument, see --help)";
    }
    Error(status.message() + hint);
    return kExitUsage;
  }

  // 2. The threads, before any output: a run that cannot start writes none.
  SearchOptions_t options;
  options.evaluator = cl.reference ? Evaluator_t::kReference : Evaluator_t::kFast;
  options.jobs = cl.jobs > 0 ? cl.jobs : AvailableCpus();
  std::unique_ptr<WorkerPool> pool;
  if (cl.reference) {
    if (cl.jobs > 1) Error("warning: --reference runs on one thread; --jobs " +
                           std::to_string(cl.jobs) + " is ignored");
    options.jobs = 1;
  } else if (options.jobs > 1) {
    std::string shortfall;
    status = WorkerPool::Start(options.jobs, SearchHeadroomBytes(), &pool, &shortfall);
    if (!status.ok()) {
      Error(status.message());
      return kExitUsage;
    }
    if (!shortfall.empty()) {
      Error("warning: " + shortfall + "; going on with " + std::to_string(pool->size()));
    }
    options.pool = pool.get();
  }

  // 3. The run.
  ApplySetup(values);
  PrintSetupEcho(values, stdout);
  std::unique_ptr<ProgressLine> line;
  if (cl.progress == 1 || (cl.progress == -1 && isatty(STDERR_FILENO))) {
    line.reset(new ProgressLine(stderr, MonotonicSeconds()));
    options.hooks.before_output = [&line] { line->Clear(); };
    options.hooks.progress = [&line](const SearchProgress_t& p) {
      line->Update(p, MonotonicSeconds());
    };
  }
  options.hooks.stop = StopOnSignals();

  TextSink sink(stdout);
  SearchState_t state;
  SearchProgress_t where;
  status = RunSearch(CurrentRunSettings(), options, &sink, &state, &where);
  if (line) line->Clear();
  if (!status.ok()) {
    Error(status.message());
    return kExitOutputFailed;
  }
  if (where.interrupted) {
    // Every result line found so far is out already (each is flushed); say
    // where the search stood, then end by the signal itself so that the
    // caller sees the usual status of a program killed by it.
    fflush(stdout);
    Error(DescribeStop(where));
    pool.reset();
    const int sig = StopSignal();
    if (sig > 0) {
      signal(sig, SIG_DFL);
      raise(sig);
    }
    return 128 + sig;
  }
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    fflush(stdout);
    Error("out of memory");
    return kExitOutputFailed;
  }
}
