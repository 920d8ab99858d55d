// thistle-search-mpi: the search spread over the processes of an MPI job,
// with the command line and the output of thistle-search. Process 0 reads
// the setup, writes everything and sets the exit status that every process
// ends with; the others evaluate what it sends them.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "driver/cli.h"
#include "driver/progress.h"
#include "driver/setup.h"
#include "mpi/distributed_search.h"
#include "mpi/mpi_link.h"
#include "mpi/wire.h"
#include "search/result_sink.h"
#include "search/search.h"
#include "search/worker_pool.h"

namespace {

void Error(const std::string& message) {
  fprintf(stderr, "%s: %s\n", kProgramName, message.c_str());
}

int FinishOutput() {
  if (fflush(stdout) != 0 || ferror(stdout)) {
    Error(std::string("cannot write to standard output: ") + strerror(errno));
    return kExitOutputFailed;
  }
  return kExitOk;
}

// How the run ends on this process: an exit status, or a signal to end by.
struct Ending_t {
  int status = kExitOk;
  int signal = 0;
};

Ending_t Exit(int status) {
  Ending_t e;
  e.status = status;
  // A status above 128 stands for the signal that stopped process 0.
  if (status > 128 && status < 128 + 65) e.signal = status - 128;
  return e;
}

// Process 0 reads the setup and every process gets the outcome: an exit
// status (-1: go on) and the run's settings.
Status ShareSetup(MpiLink* link, const CommandLine_t& cl, int* exit_status,
                  RunSettings_t* settings, SetupValues_t* values) {
  std::vector<uint64_t> words(1 + kRuleCount + 2, 0);
  if (link->rank() == 0) {
    std::vector<std::string> warnings;
    Status status = ReadSetup(cl.setup_path.c_str(), &warnings, values);
    for (const std::string& w : warnings) Error("warning: " + w);
    int code = -1;
    if (!status.ok()) {
      std::string hint;
      if (!cl.setup_path_given && status.message().rfind("cannot open", 0) == 0) {
        hint = " (no setup file named; give one as an argument, see --help)";
      }
      Error(status.message() + hint);
      code = kExitUsage;
    } else {
      ApplySetup(*values);
      const std::vector<uint64_t> s = SettingsWords(CurrentRunSettings());
      std::copy(s.begin(), s.end(), words.begin() + 1);
    }
    words[0] = static_cast<uint64_t>(static_cast<int64_t>(code));
  }
  Status status = link->Broadcast(&words);
  if (!status.ok()) return status;
  *exit_status = static_cast<int>(static_cast<int64_t>(words[0]));
  if (*exit_status >= 0) return Status::Ok();
  return ReadSettingsWords(std::vector<uint64_t>(words.begin() + 1, words.end()), settings);
}

// Span sizes per thread from THISTLE_MPI_SPANS ("FIRST,LOCAL,REMOTE_MIN,
// REMOTE_MAX"), a tuning and testing knob: the output is the same for any.
SpanSizes_t SpanSizesFromEnvironment() {
  SpanSizes_t sizes;
  const char* text = getenv("THISTLE_MPI_SPANS");
  if (text == nullptr || *text == '\0') return sizes;
  unsigned long long v[4];
  char end = 0;
  if (sscanf(text, "%llu,%llu,%llu,%llu%c", &v[0], &v[1], &v[2], &v[3], &end) != 4 ||
      v[0] == 0 || v[1] == 0 || v[2] == 0 || v[3] < v[2]) {
    Error(std::string("warning: THISTLE_MPI_SPANS='") + text +
          "' is not FIRST,LOCAL,REMOTE_MIN,REMOTE_MAX; using the built-in sizes");
    return sizes;
  }
  sizes.first = v[0];
  sizes.local_largest = v[1];
  sizes.remote_smallest = v[2];
  sizes.remote_largest = v[3];
  return sizes;
}

// Process 0's run, once every process stands.
int RunRoot(const CommandLine_t& cl, const RunSettings_t& settings, const SetupValues_t& values,
            WorkerPool* pool, MpiLink* link, const std::atomic<bool>* stop) {
  PrintSetupEcho(values, stdout);
  SearchHooks_t hooks;
  std::unique_ptr<ProgressLine> line;
  if (cl.progress == 1 || (cl.progress == -1 && isatty(STDERR_FILENO))) {
    line.reset(new ProgressLine(stderr, MonotonicSeconds()));
    hooks.before_output = [&line] { line->Clear(); };
    hooks.progress = [&line](const SearchProgress_t& p) { line->Update(p, MonotonicSeconds()); };
  }
  hooks.stop = stop;
  TextSink sink(stdout);
  SearchState_t state;
  SearchProgress_t where;
  Status status;
  if (cl.reference) {
    SearchOptions_t options;
    options.evaluator = Evaluator_t::kReference;
    options.hooks = hooks;
    status = RunSearch(settings, options, &sink, &state, &where);
  } else {
    DistributedCounters_t counters;
    status = RunDistributedSearch(settings, pool, hooks, link, &sink, &state, &where,
                                  SpanSizesFromEnvironment(), &counters);
    const char* stats = getenv("THISTLE_MPI_STATS");
    if (stats != nullptr && *stats != '\0' && strcmp(stats, "0") != 0) {
      fprintf(stderr,
              "%s: spans local %llu remote %llu; messages sent %llu received %llu; "
              "start-overs %llu; evaluations %llu\n",
              kProgramName, static_cast<unsigned long long>(counters.spans_local),
              static_cast<unsigned long long>(counters.spans_remote),
              static_cast<unsigned long long>(counters.messages_sent),
              static_cast<unsigned long long>(counters.messages_received),
              static_cast<unsigned long long>(counters.start_overs),
              static_cast<unsigned long long>(where.evaluations));
    }
  }
  if (line) line->Clear();
  if (!status.ok()) {
    Error(status.message());
    return kExitOutputFailed;
  }
  if (where.interrupted) {
    fflush(stdout);
    Error(DescribeStop(where));
    return 128 + StopSignal();
  }
  return kExitOk;
}

Ending_t Run(int argc, char** argv, MpiLink* link) {
  const bool root = link->rank() == 0;
  const std::string who = "process " + std::to_string(link->rank()) + ": ";
  // 1. The command line, the same on every process.
  CommandLine_t cl;
  Status status = ParseCommandLine(argc, argv, &cl);
  if (!status.ok()) {
    if (root) Error(status.message() + " (see --help)");
    return Exit(kExitUsage);
  }
  if (cl.action == CommandLine_t::kHelp) {
    if (!root) return Exit(kExitOk);
    PrintUsage(stdout);
    printf("\nUnder MPI (mpirun -np N %s-mpi ...), --jobs is the number of threads\n"
           "of each process; process 0 writes the output.\n", kProgramName);
    return Exit(FinishOutput());
  }
  if (cl.action == CommandLine_t::kVersion) {
    if (!root) return Exit(kExitOk);
    printf("%s %s (MPI)\n", kProgramName, kProgramVersion);
    return Exit(FinishOutput());
  }

  // 2. The setup, read by process 0 and sent to all.
  int code = -1;
  RunSettings_t settings;
  SetupValues_t values;
  status = ShareSetup(link, cl, &code, &settings, &values);
  if (!status.ok()) {
    Error(who + status.message());
    return Exit(kExitOutputFailed);
  }
  if (code >= 0) return Exit(code);

  // 3. The threads of every process, before any output; the run goes on
  //    only when every process has some.
  std::unique_ptr<WorkerPool> pool;
  int failed = 0;
  if (!cl.reference) {
    const int jobs = cl.jobs > 0 ? cl.jobs : AvailableCpus();
    std::string shortfall;
    status = WorkerPool::Start(jobs, SearchHeadroomBytes(), &pool, &shortfall);
    if (!status.ok()) {
      Error(who + status.message());
      failed = kExitUsage;
    } else if (!shortfall.empty()) {
      Error(who + "warning: " + shortfall + "; going on with " + std::to_string(pool->size()));
    }
  } else if (root && cl.jobs > 1) {
    Error("warning: --reference runs on one thread; --jobs " + std::to_string(cl.jobs) +
          " is ignored");
  }
  int worst = 0;
  status = link->Largest(failed, &worst);
  if (!status.ok()) {
    Error(who + status.message());
    return Exit(kExitOutputFailed);
  }
  if (worst != 0) return Exit(worst);

  // 4. The run: process 0 commits, the others serve until it is over.
  const std::atomic<bool>* stop = StopOnSignals();
  if (root) {
    const int exit_status = RunRoot(cl, settings, values, pool.get(), link, stop);
    pool.reset();
    status = StopWorkers(link, exit_status);
    if (!status.ok()) Error(status.message());
    return Exit(exit_status);
  }
  int exit_status = kExitOk;
  if (cl.reference) {
    // Process 0 runs the straightforward search alone.
    std::vector<uint64_t> message;
    int from = 0;
    for (int waited = 0;; usleep(2000)) {
      if (link->Receive(&from, &message) && message.size() == 2 &&
          message[0] == static_cast<uint64_t>(MessageKind::kStop)) {
        return Exit(static_cast<int>(static_cast<int64_t>(message[1])));
      }
      if (stop->load() && ++waited * 0.002 > kStopGraceSeconds) return Exit(128 + StopSignal());
    }
  }
  status = ServeDistributedSearch(settings, pool.get(), link, stop, &exit_status);
  pool.reset();
  if (!status.ok()) {
    Error(who + status.message());
    return Exit(kExitOutputFailed);
  }
  if (exit_status < 0) {
    // A signal here, and no word from process 0.
    Ending_t e;
    e.signal = StopSignal();
    e.status = 128 + e.signal;
    return e;
  }
  return Exit(exit_status);
}

}  // namespace

int main(int argc, char** argv) {
  std::unique_ptr<MpiLink> link;
  Status status = MpiLink::Start(&argc, &argv, &link);
  if (!status.ok()) {
    Error(status.message());
    return kExitUsage;
  }
  Ending_t ending;
  try {
    ending = Run(argc, argv, link.get());
  } catch (const std::bad_alloc&) {
    fflush(stdout);
    Error("out of memory");
    ending = Exit(kExitOutputFailed);
  }
  fflush(stdout);
  link.reset();
  if (ending.signal > 0) {
    // End by the signal itself, as thistle-search does.
    signal(ending.signal, SIG_DFL);
    raise(ending.signal);
  }
  return ending.status;
}
