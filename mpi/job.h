#ifndef THISTLE_MPI_JOB_H_
#define THISTLE_MPI_JOB_H_

// The start and end of a run over the processes of a link.

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "base/status.h"
#include "mpi/link.h"
#include "mpi/rank_watch.h"
#include "mpi/span_evaluator.h"
#include "search/settings.h"
#include "search/worker_pool.h"

namespace thistle {

// The start and the end of a run over the processes of a link:
//  - Process 0 alone reads the command line, the setup and the checkpoint.
//    It then broadcasts the go-ahead: an exit status (-1: the run goes
//    ahead) and the run's settings. A run that does not go ahead ends on
//    every process with the status broadcast.
//  - After the go-ahead every process starts its threads, and each learns
//    (Link::Largest) whether all of them did: the run goes on only then.
//  - Process 0 ends the run on every other process with a stop message
//    that carries its exit status. Until then, with a rank timeout, it
//    beats to every other process and each watches it (mpi/rank_watch.h).
//  - A process other than 0 that cannot go on by itself while the others
//    may still wait for it (an error, a signal here and no word from
//    process 0 within the grace period, or process 0 silent for the rank
//    timeout) abandons the run: its caller must end the whole job at once.
// Nothing here prints: messages go to the caller's report, which says
// them.

// What a process of the run says on standard error (a warning or why it
// could not go on), prefixed with its number where that helps.
using JobReport = std::function<void(const std::string& message)>;

// The threads a process starts, as its command line asks.
struct JobThreads_t {
  bool reference = false;  // the reference search: process 0 alone, no threads
  int jobs = 1;            // worker threads otherwise, at least 1
  // Seconds of silence after which process 0 gives a process up, and a
  // process gives process 0 up (see mpi/rank_watch.h); the heartbeats keep
  // well inside them. 0: nobody watches, and no heartbeat is sent.
  double rank_timeout = 0;
};

// How long a process other than 0 with a signal of its own waits for
// process 0 to end the run before it ends by itself.
constexpr double kStopGraceSeconds = 5;

// Process 0's side. Used by the thread that runs the program.
class JobLead {
 public:
  JobLead(Link* link, JobReport report) : link_(link), report_(std::move(report)) {}

  // The run goes ahead with `settings`: tells every process, then starts
  // this process's threads as `threads` says into `*pool` (none for the
  // reference search) and its heartbeat. Fails when a message cannot be
  // sent or when any process could not start its threads.
  Status GoAhead(const RunSettings_t& settings, const JobThreads_t& threads,
                 std::unique_ptr<WorkerPool>* pool);

  // Ends the run on every other process with `exit_status`: as the
  // go-ahead's refusal when the run did not go ahead, else with the stop
  // message. Fails when a process cannot be reached.
  Status End(int exit_status);

 private:
  Link* const link_;
  const JobReport report_;
  bool went_ahead_ = false;
  std::unique_ptr<Heartbeat> heartbeat_;  // from the go-ahead to the end
};

// What a process other than 0 needs of its caller.
struct JobWorker_t {
  // Reads this process's command line into `*threads`; called only after
  // the go-ahead, when process 0 has read the same one without fault.
  std::function<Status(JobThreads_t* threads)> read_command_line;
  // Called once the threads are started: from then on signals only ask to
  // stop, raising the returned flag.
  std::function<const std::atomic<bool>*()> stop_on_signals;
  JobReport report;
  double grace_seconds = kStopGraceSeconds;
};

// How a process other than 0 ends.
struct JobEnd_t {
  // The status process 0 ended the run with; -1 when this process stopped
  // on a signal of its own with no word from process 0; 1 when it could
  // not go on (process 0 silent included).
  int exit_status = 0;
  // This process cannot end with the others: end the whole job now.
  bool abandon = false;  // What it did with the spans it was sent.
  ServeCounters_t served;
};

// The side of every process other than 0: waits for the go-ahead, starts
// its threads, evaluates what process 0 sends until it ends the run, and
// says how to end.
JobEnd_t ServeJob(Link* link, const JobWorker_t& worker);

}  // namespace thistle

#endif  // THISTLE_MPI_JOB_H_
