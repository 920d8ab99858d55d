#ifndef THISTLE_MPI_DISTRIBUTED_SEARCH_H_
#define THISTLE_MPI_DISTRIBUTED_SEARCH_H_

// The search spread over the processes of a link: process 0 runs the chain, the
// others evaluate spans.

#include <atomic>

#include "base/status.h"
#include "mpi/link.h"
#include "mpi/span_evaluator.h"
#include "search/chunk_chain.h"
#include "search/hooks.h"
#include "search/result_sink.h"
#include "search/search_state.h"
#include "search/settings.h"
#include "search/worker_pool.h"

namespace thistle {

// The search spread over the processes of a link. Process 0 runs the
// threaded search's chain (search/chunk_chain.h) with one more executor for
// each other process: it hands them chunks (spans, on the wire) as it
// hands chunks to its own threads, and commits every result strictly in
// order, so that the output is the same for any number of processes and
// threads. The other processes serve: they evaluate the spans they are
// sent and report what each found.
//
// A process other than 0 gets spans sized by time: each holds about a
// span's time of that process's work, at the speed it has shown so far
// (each result says how long its threads took). It is sent the next one
// while it still works on the one before, so that it never runs dry: a
// result is its request for more. A span's time grows with the number of
// processes, so that process 0's work per span (the chain's bookkeeping and
// the messages) stays a small share of its thread however many there are,
// and stays short beside the time between candidates, each of which drops
// the spans after it, and beside the last spans of a pass, which the others
// wait for. In a small job process 0's threads take their share beside the
// others, and the chain's short chunks right after a candidate (a process
// gets a span only from kRemoteSpanPerThread evaluations per thread, so that
// the messages cost a small share of its work). In a large job they take
// none: every chunk, of any size, goes to the others, and process 0's
// thread that runs the chain has the machine to itself.
constexpr double kLeastSpanSeconds = 0.004;
constexpr double kSpanSecondsPerProcess = 0.0004;
constexpr uint64_t kRemoteSpanPerThread = 2048;
constexpr uint64_t kRemoteLargestSpanPerThread = uint64_t{1} << 26;
constexpr int kMostProcessesSharingWork = 15;
// Halvings of a process's next span after a candidate, one fewer with
// each span it gets.
constexpr int kRampSteps = 2;
// Spans a process gets in one fill of the chain at most: the chain comes
// back to take in results between fills, so that a process's first spans
// after a candidate go out side by side with the others' and the next
// candidate is seen as soon as it is reported, not after every process's
// whole ramp has been sent.
constexpr int kSpansPerFill = 1;
// Spans a process holds at most (short ones after a candidate).
constexpr size_t kMostRemoteSpans = 16;
// The least of its work a process holds, in seconds, beside two spans'
// time. A result must come back and the next span go out before the rest
// runs out; with two spans of a small job that was not enough where the
// processes share busy cores, and process 0's thread or the serving one,
// taken off its core for a while, kept the others waiting. A time, not a
// count of spans: a large job's longer spans cover it already, and there
// each span more held is dropped at every candidate on every process.
constexpr double kLeastHeldSeconds = 0.016;
// Chunks of the largest size in flight for each of process 0's threads.
// The chain commits in order, and the oldest chunk is often a span on
// another process, which comes back only after the work that process holds
// before it (kLeastHeldSeconds at least) and a round trip. Process 0's
// threads go on past it only as far as their window reaches, and the
// threaded search's window is shorter than that wait: they ran dry while
// the span was out.
constexpr size_t kLocalWindowBesideOthers = 32;
// Evaluations per thread of the spans a process gets until it has
// reported one.
constexpr uint64_t kFirstSpanPerThread = 64;

// The chunk sizes; the output does not depend on them. Tests make them
// small so that small setups reach every path.
struct SpanSizes_t {
  // The chain's first chunk after each candidate and the largest on
  // process 0's threads, in evaluations (the threaded search's).
  uint64_t first = ChainSizes_t().first;
  uint64_t local_largest = ChainSizes_t().local_largest;
  // Chunks of the largest size in flight for each of process 0's threads.
  size_t local_window = kLocalWindowBesideOthers;
  // The fewest and the most evaluations of a span sent to another process,
  // per thread of that process; the fewest only while process 0's threads
  // take chunks.
  uint64_t remote_smallest = kRemoteSpanPerThread;
  uint64_t remote_largest = kRemoteLargestSpanPerThread;
  // Seconds of a process's work in a span; 0: kLeastSpanSeconds, or
  // kSpanSecondsPerProcess for each process when that is more.
  double span_seconds = 0;
  // Process 0's threads take chunks while the job has at most this many
  // processes.
  int local_work_up_to = kMostProcessesSharingWork;
  // How often process 0 looks for results while it waits.
  int collect_every_us = 500;
};

// How a distributed search went, for the figures and the tests.
struct DistributedCounters_t {
  uint64_t spans_local = 0;   // chunks evaluated on process 0's threads
  uint64_t spans_remote = 0;  // spans sent to the other processes
  uint64_t messages_sent = 0;
  uint64_t messages_received = 0;
  uint64_t start_overs = 0;   // candidates committed late or not new
  uint64_t wasted_local = 0;  // evaluations on process 0's threads in chunks dropped
  double span_seconds = 0;    // the time a span was sized for
  bool local_work = false;    // whether process 0's threads took chunks
};

// Process 0's side: runs the search with `settings` from `*state` on
// `pool` and the processes of `link` (waiting first for each to say how
// many threads it has), handing output to `sink` as RunSearch does. Fails
// when the output cannot be written, a message cannot be sent or read, or
// another process reports what does not hold. A stop request ends it early
// with `where->interrupted` set and an ok status. Leaves the other
// processes waiting for StopWorkers.
Status RunDistributedSearch(const RunSettings_t& settings, WorkerPool* pool,
                            const SearchHooks_t& hooks, Link* link, ResultSink* sink,
                            SearchState_t* state, SearchProgress_t* where,
                            const SpanSizes_t& sizes = SpanSizes_t(),
                            DistributedCounters_t* counters = nullptr);

// Process 0: ends the run on every other process with `exit_status`.
Status StopWorkers(Link* link, int exit_status);

// The other processes' side: evaluates the spans process 0 sends, on
// `pool`, until process 0 ends the run; `*exit_status` is then the status
// it sent. When `stop` is raised (this process cannot wait for that end:
// see mpi/job.h), returns at once with `*exit_status` -1. Adds what it did
// to `*counters`, if given.
Status ServeDistributedSearch(const RunSettings_t& settings, WorkerPool* pool, Link* link,
                              const std::atomic<bool>* stop, int* exit_status,
                              ServeCounters_t* counters = nullptr);

}  // namespace thistle

#endif  // THISTLE_MPI_DISTRIBUTED_SEARCH_H_
