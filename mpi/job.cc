#include "mpi/job.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "mpi/distributed_search.h"
#include "mpi/rank_watch.h"
#include "mpi/wire.h"
#include "search/search.h"

namespace thistle {

namespace {

// The go-ahead's words: an exit status (-1: go ahead), then the run's
// settings.
constexpr int64_t kGoAhead = -1;
constexpr size_t kGoAheadWords = 1 + kRuleCount + 2;

std::string Who(const Link* link) { return "process " + std::to_string(link->rank()) + ": "; }

// Starts this process's threads (none for the reference search) and tells
// whether every process has some: the run goes on only then. Every process
// takes part, whatever went wrong before, so that none waits for another.
Status StartThreads(Link* link, const JobThreads_t& threads, bool failed_before,
                    const JobReport& report, std::unique_ptr<WorkerPool>* pool) {
  int failed = failed_before ? 1 : 0;
  if (!failed && !threads.reference) {
    std::string shortfall;
    Status status = StartSearchPool(threads.jobs, pool, &shortfall);
    if (!status.ok()) {
      report(Who(link) + status.message());
      failed = 1;
    } else if (!shortfall.empty()) {
      report(Who(link) + "warning: " + shortfall + "; going on with " +
             std::to_string((*pool)->size()));
    }
  }
  int any = 0;
  Status status = link->Largest(failed, &any);
  if (!status.ok()) return status;
  if (any != 0) {
    return Status::Error("the run cannot start: a process could not start its worker threads");
  }
  return Status::Ok();
}

// Waits for process 0's stop message while it runs alone (the reference
// search) or ends a run that could not start. Returns its exit status, or
// -1 when `stop` was raised first.
int AwaitStop(Link* link, const std::atomic<bool>* stop) {
  std::vector<uint64_t> message;
  for (;;) {
    int from = 0;
    if (link->Receive(&from, &message) && message.size() == 2 &&
        message[0] == static_cast<uint64_t>(MessageKind::kStop)) {
      return static_cast<int>(static_cast<int64_t>(message[1]));
    }
    if (stop != nullptr && stop->load()) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace

Status JobLead::GoAhead(const RunSettings_t& settings, const JobThreads_t& threads,
                        std::unique_ptr<WorkerPool>* pool) {
  std::vector<uint64_t> words(kGoAheadWords, 0);
  words[0] = static_cast<uint64_t>(kGoAhead);
  const std::vector<uint64_t> s = SettingsWords(settings);
  std::copy(s.begin(), s.end(), words.begin() + 1);
  Status status = link_->Broadcast(&words);
  if (!status.ok()) return status;
  went_ahead_ = true;
  status = StartThreads(link_, threads, false, report_, pool);
  // Beats whether or not the threads started: every other process watches
  // from here on.
  if (threads.rank_timeout > 0 && link_->size() > 1) {
    heartbeat_.reset(new Heartbeat(link_, HeartbeatSeconds(threads.rank_timeout)));
  }
  return status;
}

Status JobLead::End(int exit_status) {
  // Its last beat goes before the stop message, which then is the last
  // one every process reads from this one.
  heartbeat_.reset();
  if (went_ahead_) return StopWorkers(link_, exit_status);
  // Every other process still waits for the go-ahead.
  std::vector<uint64_t> words(kGoAheadWords, 0);
  words[0] = static_cast<uint64_t>(static_cast<int64_t>(exit_status));
  return link_->Broadcast(&words);
}

JobEnd_t ServeJob(Link* link, const JobWorker_t& worker) {
  JobEnd_t end;
  auto abandon = [&](const Status& status) {
    worker.report(Who(link) + status.message());
    end.exit_status = 1;
    end.abandon = true;
    return end;
  };
  // 1. The go-ahead, or the status the run ends with.
  std::vector<uint64_t> words(kGoAheadWords, 0);
  Status status = link->Broadcast(&words);
  if (!status.ok()) return abandon(status);
  const int64_t decided = static_cast<int64_t>(words[0]);
  if (decided != kGoAhead) {
    end.exit_status = static_cast<int>(decided);
    return end;
  }
  // 2. This process's part of the run, and its threads.
  JobThreads_t threads;
  RunSettings_t settings;
  status = worker.read_command_line(&threads);
  if (status.ok()) {
    status = ReadSettingsWords(std::vector<uint64_t>(words.begin() + 1, words.end()), &settings);
  }
  std::unique_ptr<WorkerPool> pool;
  Status started = StartThreads(link, threads, !status.ok(), worker.report, &pool);
  if (!status.ok()) return abandon(status);
  const std::atomic<bool>* signals = worker.stop_on_signals ? worker.stop_on_signals() : nullptr;
  // From here on this process reads through the watch, whose stop flag
  // ends its part: raised once a signal here has given process 0 the grace
  // to end the run, or at once when process 0 has been silent for the rank
  // timeout.
  RankWatch watch(link, threads.rank_timeout, signals, worker.grace_seconds);
  // 3. The spans until process 0 ends the run, or only its end when it
  //    runs alone or the run could not start.
  if (!started.ok() || threads.reference) {
    end.exit_status = AwaitStop(&watch, watch.stop());
  } else {
    // Process 0 watches for silence while the spans go on.
    std::unique_ptr<Heartbeat> heartbeat;
    if (threads.rank_timeout > 0) {
      heartbeat.reset(new Heartbeat(link, HeartbeatSeconds(threads.rank_timeout)));
    }
    status = ServeDistributedSearch(settings, pool.get(), &watch, watch.stop(), &end.exit_status,
                                    &end.served);
    pool.reset();
    if (!status.ok()) return abandon(status);
  }
  if (watch.lost() == 0) {
    return abandon(Status::Error(SilenceMessage(0, threads.rank_timeout) +
                                 "; a run with --checkpoint goes on with --resume from its "
                                 "last save"));
  }
  // A signal here, and no word from process 0: nobody else ends this one.
  if (end.exit_status < 0) end.abandon = true;
  return end;
}

}  // namespace thistle
