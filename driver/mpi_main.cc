// thistle-search-mpi: the search spread over the processes of an MPI job,
// with the command line, output, checkpoints and exit status of
// thistle-search. Process 0 runs the program as thistle-search does, with
// the distributed search in place of the threaded one; the others evaluate
// what it sends them and end with the status it ends with.
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/message_text.h"
#include "driver/cli.h"
#include "driver/program.h"
#include "driver/stop_signals.h"
#include "fast/tick_count.h"
#include "mpi/distributed_search.h"
#include "mpi/job.h"
#include "mpi/mpi_link.h"
#include "mpi/rank_watch.h"
#include "search/search.h"
#include "search/worker_pool.h"

namespace thistle {

namespace {

void Error(const std::string& message) {
  fprintf(stderr, "%s: %s\n", kProgramName, message.c_str());
}

// Span sizes per thread from THISTLE_MPI_SPANS ("FIRST,LOCAL,REMOTE_MIN,
// REMOTE_MAX"), a tuning and testing knob: the output is the same for any.
SpanSizes_t SpanSizesFromEnvironment() {
  SpanSizes_t sizes;
  const char* text = getenv("THISTLE_MPI_SPANS");
  if (text == nullptr || *text == '\0') return sizes;
  // Four whole numbers, each written as digits only (no sign that would
  // wrap round), the minimum at most the maximum.
  uint64_t v[4] = {};
  int fields = 0;
  bool ok = true;
  for (const char* c = text; ok; ++c) {
    if (*c >= '0' && *c <= '9' && fields < 4 && v[fields] < 100000000000000000ull) {
      v[fields] = v[fields] * 10 + static_cast<uint64_t>(*c - '0');
    } else if ((*c == ',' || *c == '\0') && fields < 4 && c != text && c[-1] != ',') {
      ++fields;
      if (*c == '\0') break;
    } else {
      ok = false;
    }
  }
  if (!ok || fields != 4 || v[0] == 0 || v[1] == 0 || v[2] == 0 || v[3] < v[2]) {
    Error(std::string("warning: THISTLE_MPI_SPANS='") + QuotedText(text) +
          "' is not FIRST,LOCAL,REMOTE_MIN,REMOTE_MAX; using the built-in sizes");
    return sizes;
  }
  sizes.first = v[0];
  sizes.local_largest = v[1];
  sizes.remote_smallest = v[2];
  sizes.remote_largest = v[3];
  return sizes;
}

// Whether THISTLE_MPI_STATS is set (not "0"): every process then says on
// standard error what the run cost it.
bool StatsWanted() {
  const char* stats = getenv("THISTLE_MPI_STATS");
  return stats != nullptr && *stats != '\0' && strcmp(stats, "0") != 0;
}

// Process 0's figures: spans and messages.
void ReportCounters(const DistributedCounters_t& c, uint64_t evaluations) {
  if (!StatsWanted()) return;
  fprintf(stderr,
          "%s: spans local %llu remote %llu; messages sent %llu received %llu; "
          "start-overs %llu; evaluations %llu, lost on its threads %llu\n",
          kProgramName, static_cast<unsigned long long>(c.spans_local),
          static_cast<unsigned long long>(c.spans_remote),
          static_cast<unsigned long long>(c.messages_sent),
          static_cast<unsigned long long>(c.messages_received),
          static_cast<unsigned long long>(c.start_overs),
          static_cast<unsigned long long>(evaluations),
          static_cast<unsigned long long>(c.wasted_local));
}

// Another process's figures: its spans, its threads' evaluations (those
// after a candidate or in a dropped span are lost) and their busy time.
void ReportServed(int rank, const ServeCounters_t& c) {
  if (!StatsWanted()) return;
  const double serving = static_cast<double>(c.serving_us) * 1e-6;
  fprintf(stderr,
          "%s: process %d: spans %llu reported %llu; pieces %llu; evaluations %llu kept %llu; "
          "threads busy %.1f s in %.1f s; waits %llu\n",
          kProgramName, rank, static_cast<unsigned long long>(c.spans),
          static_cast<unsigned long long>(c.reported), static_cast<unsigned long long>(c.pieces),
          static_cast<unsigned long long>(c.evaluated),
          static_cast<unsigned long long>(c.evaluated_kept), static_cast<double>(c.busy_us) * 1e-6,
          serving, static_cast<unsigned long long>(c.waits));
}

// In a build that counts ticks (THISTLE_COUNT_TICKS), this process's
// counts, after the figures above.
void ReportTicks(int rank) {
  if (!StatsWanted()) return;
  char counts[512];
  FormatTickCounts(counts, sizeof counts);
  if (counts[0] != '\0') fprintf(stderr, "%s: process %d: %s\n", kProgramName, rank, counts);
}

// This program, for its command line.
Program_t MpiProgram() {
  Program_t program;
  program.mpi = true;
  program.mpi_library = MpiLink::LibraryName();
  return program;
}

// The threads this process's command line asks for.
JobThreads_t ThreadsOf(const CommandLine_t& cl) {
  JobThreads_t threads;
  threads.reference = cl.reference;
  threads.jobs = JobsOf(cl);
  threads.rank_timeout = cl.rank_timeout;
  return threads;
}

// The distributed search watched for silent processes (see
// mpi/rank_watch.h). A process found silent stops the search as a signal
// would; what is committed is then saved (when there is a checkpoint) and
// the search fails naming the process, and `*lost` is set: the job cannot
// end with that process, only be ended.
Status WatchedSearch(const RunSettings_t& settings, const SearchOptions_t& options, Link* link,
                     double rank_timeout, ResultSink* sink, SearchState_t* state,
                     SearchProgress_t* where, bool* lost) {
  RankWatch watch(link, rank_timeout, options.hooks.stop);
  SearchHooks_t hooks = options.hooks;
  hooks.stop = watch.stop();
  DistributedCounters_t counters;
  Status status = RunDistributedSearch(settings, options.pool, hooks, &watch, sink, state, where,
                                       SpanSizesFromEnvironment(), &counters);
  ReportCounters(counters, where->evaluations);
  ReportTicks(0);
  const int silent = watch.lost();
  if (silent < 0) return status;
  *lost = true;
  if (status.ok() && options.hooks.save) status = options.hooks.save(*state, true);
  if (!status.ok()) return status;
  where->interrupted = false;
  return Status::Error(
      SilenceMessage(silent, rank_timeout) +
      (options.hooks.save ? "; the checkpoint holds the results committed so far" : ""));
}

// Process 0: the program, with the go-ahead, the threads and the search
// of the whole job. Returns the status every process ends with.
int RunRoot(int argc, char** argv, MpiLink* link, int* stop_signal) {
  JobLead lead(link, Error);
  ProgramHooks_t hooks;
  hooks.program = MpiProgram();
  double rank_timeout = kDefaultRankTimeout;
  bool lost = false;
  hooks.start = [&lead, &rank_timeout](const RunSettings_t& settings, const CommandLine_t& cl,
                                       std::unique_ptr<WorkerPool>* pool) {
    rank_timeout = cl.rank_timeout;
    return lead.GoAhead(settings, ThreadsOf(cl), pool);
  };
  hooks.search = [link, &rank_timeout, &lost](const RunSettings_t& settings,
                                              const SearchOptions_t& options, ResultSink* sink,
                                              SearchState_t* state, SearchProgress_t* where) {
    // The reference search runs here alone; the others wait for the end.
    if (options.evaluator == Evaluator_t::kReference) {
      return RunSearch(settings, options, sink, state, where);
    }
    return WatchedSearch(settings, options, link, rank_timeout, sink, state, where, &lost);
  };
  int exit_status;
  try {
    exit_status = RunProgram(argc, argv, hooks, stop_signal);
  } catch (const std::bad_alloc&) {
    fflush(stdout);
    Error("out of memory");
    exit_status = kExitOutputFailed;
  }
  Status status = lead.End(exit_status);
  if (!status.ok()) {
    Error(status.message());
    if (exit_status == kExitOk) exit_status = kExitOutputFailed;
  }
  // A silent process would hold up the job's end for ever: end it now.
  if (lost) link->Abort(exit_status == kExitOk ? kExitOutputFailed : exit_status);
  return exit_status;
}

// The other processes: the job's side of them, and how they end. Sets
// `*abandon` when this process must end the whole job (see ServeJob).
int RunWorker(int argc, char** argv, MpiLink* link, int* stop_signal, bool* abandon) {
  JobWorker_t worker;
  worker.read_command_line = [argc, argv](JobThreads_t* threads) {
    CommandLine_t cl;
    Status status = ParseCommandLine(argc, argv, MpiProgram(), &cl);
    if (status.ok()) *threads = ThreadsOf(cl);
    return status;
  };
  worker.stop_on_signals = StopOnSignals;
  worker.report = Error;
  const JobEnd_t end = ServeJob(link, worker);
  ReportServed(link->rank(), end.served);
  ReportTicks(link->rank());
  *abandon = end.abandon;
  if (end.exit_status < 0) {
    // A signal here, and no word from process 0.
    *stop_signal = StopSignal();
    return 128 + *stop_signal;
  }
  // Process 0 stopped on a signal: end by the same one.
  if (end.exit_status > 128 && end.exit_status < 128 + 65) *stop_signal = end.exit_status - 128;
  return end.exit_status;
}

}  // namespace

}  // namespace thistle

int main(int argc, char** argv) {
  using thistle::Error;
  using thistle::kExitOutputFailed;
  using thistle::kExitUsage;
  using thistle::MpiLink;
  using thistle::RunRoot;
  using thistle::RunWorker;
  using thistle::Status;
  std::unique_ptr<MpiLink> link;
  Status status = MpiLink::Start(&argc, &argv, &link);
  if (!status.ok()) {
    Error(status.message());
    return kExitUsage;
  }
  int sig = 0;
  int exit_status;
  if (link->rank() == 0) {
    exit_status = RunRoot(argc, argv, link.get(), &sig);
  } else {
    bool abandon = false;
    try {
      exit_status = RunWorker(argc, argv, link.get(), &sig, &abandon);
    } catch (const std::bad_alloc&) {
      Error("process " + std::to_string(link->rank()) + ": out of memory");
      exit_status = kExitOutputFailed;
      abandon = true;
    }
    if (abandon) {
      // Process 0 may be waiting for this one: end the whole job now.
      if (sig > 0) {
        signal(sig, SIG_DFL);
        raise(sig);
      }
      link->Abort(exit_status);
    }
  }
  fflush(stdout);
  link.reset();
  if (sig > 0) {
    // End by the signal itself, as thistle-search does.
    signal(sig, SIG_DFL);
    raise(sig);
  }
  return exit_status;
}
