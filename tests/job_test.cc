// The start and the end of a run over several processes, as threads of
// this one: the go-ahead or its refusal, threads that cannot start, a
// command line that cannot be read, a signal on a process that hears
// nothing more from process 0, process 0 falling silent or merely running
// alone past the rank timeout, and the status every process ends with.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "mpi/distributed_search.h"
#include "mpi/job.h"
#include "search/search.h"
#include "tests/memory_links.h"
#include "tests/test_support.h"
#include "view/result_formats.h"

namespace thistle {

namespace {

RunSettings_t SmallSettings() {
  RunSettings_t run;
  for (int r = 0; r < kRuleCount; ++r) run.voids[r] = 1;
  run.roughness = 3;
  run.length = 2;  // three sequence digits
  return run;
}

struct Case {
  const char* name;
  int processes;
  bool go_ahead;             // process 0 goes ahead, else ends at once
  bool reference;            // the run is the reference search (process 0 alone)
  int no_threads = 0;        // this process (if > 0) cannot start its threads
  int bad_command_line = 0;  // this process (if > 0) cannot read its command line
  int signalled = 0;         // this process (if > 0) has a signal; process 0 waits for it to end
  int lead_exit = 0;         // the status process 0 ends the run with
  // What comes of it.
  bool started = true;  // process 0's go-ahead succeeded
  int worker_exit = 0;  // every other process's status but `signalled`'s
  // Every process's rank timeout, in seconds (0: none).
  double rank_timeout = 0;
  double lead_alone = 0;     // seconds process 0 runs alone before it ends the run
  bool lead_silent = false;  // process 0 falls silent after the go-ahead (SIGSTOP)
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class JobTest : public testing::TestWithParam<Case> {};

TEST_P(JobTest, EveryProcessEndsAsProcessZeroSays) {
  const Case& c = GetParam();
  thistle_test::SavedSettings saved;
  const RunSettings_t settings = SmallSettings();
  thistle_test::MemoryLinks links(c.processes);
  std::vector<JobEnd_t> ends(static_cast<size_t>(c.processes));
  std::vector<int> read(static_cast<size_t>(c.processes), 0);
  std::atomic<bool> raised{true};
  std::atomic<bool> signalled_done{false};
  std::mutex reports_mutex;
  std::vector<std::string> reports;
  auto report = [&](const std::string& m) {
    std::lock_guard<std::mutex> lock(reports_mutex);
    reports.push_back(m);
  };

  std::vector<std::thread> workers;
  for (int r = 1; r < c.processes; ++r) {
    workers.emplace_back([&, r] {
      JobWorker_t worker;
      worker.read_command_line = [&, r](JobThreads_t* threads) {
        ++read[static_cast<size_t>(r)];
        if (r == c.bad_command_line) return Status::Error("no such option");
        threads->reference = c.reference;
        threads->jobs = r == c.no_threads ? 0 : 2;
        threads->rank_timeout = c.rank_timeout;
        return Status::Ok();
      };
      worker.stop_on_signals = [&, r]() -> const std::atomic<bool>* {
        return r == c.signalled ? &raised : nullptr;
      };
      worker.report = report;
      worker.grace_seconds = 0.05;
      ends[static_cast<size_t>(r)] = ServeJob(links.link(r), worker);
      if (r == c.signalled) signalled_done = true;
    });
  }

  // Process 0.
  JobLead lead(links.link(0), report);
  Status started = Status::Ok();
  if (c.go_ahead) {
    JobThreads_t threads;
    threads.reference = c.reference;
    threads.jobs = 2;
    threads.rank_timeout = c.rank_timeout;
    std::unique_ptr<WorkerPool> pool;
    started = lead.GoAhead(settings, threads, &pool);
    if (c.lead_silent) {
      links.Silence(0);
      // The others end by themselves.
      for (std::thread& t : workers) t.join();
      workers.clear();
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(c.lead_alone));
    if (started.ok() && !c.reference && c.signalled == 0 && !c.lead_silent) {
      // A whole run across the processes, as the threaded search writes it.
      SearchState_t state;
      SearchProgress_t where;
      const std::string got = thistle_test::CaptureOutput([&](FILE* out) {
        TextSink sink(out);
        EXPECT_TRUE(RunDistributedSearch(settings, pool.get(), SearchHooks_t(), links.link(0),
                                         &sink, &state, &where)
                        .ok());
      });
      SearchState_t want_state;
      const std::string want = thistle_test::CaptureOutput([&](FILE* out) {
        TextSink sink(out);
        EXPECT_TRUE(RunSearch(settings, SearchOptions_t(), &sink, &want_state).ok());
      });
      EXPECT_EQ(got, want);
      EXPECT_TRUE(state == want_state);
    }
  }
  while (c.signalled > 0 && !signalled_done)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(lead.End(c.lead_exit).ok());
  for (std::thread& t : workers) t.join();

  EXPECT_EQ(started.ok(), c.started) << started.message();
  for (int r = 1; r < c.processes; ++r) {
    SCOPED_TRACE("process " + std::to_string(r));
    const JobEnd_t& end = ends[static_cast<size_t>(r)];
    // The command line is read only once the run goes ahead.
    EXPECT_EQ(read[static_cast<size_t>(r)], c.go_ahead ? 1 : 0);
    if (r == c.signalled) {
      EXPECT_EQ(end.exit_status, -1);
      EXPECT_TRUE(end.abandon);
    } else if (r == c.bad_command_line || c.lead_silent) {
      EXPECT_EQ(end.exit_status, 1);
      EXPECT_TRUE(end.abandon);
    } else {
      EXPECT_EQ(end.exit_status, c.worker_exit);
      EXPECT_FALSE(end.abandon);
    }
  }
  // Whoever could not go on said why, naming itself.
  for (int r : {c.no_threads, c.bad_command_line}) {
    if (r == 0) continue;
    bool said = false;
    for (const std::string& m : reports)
      said = said || m.rfind("process " + std::to_string(r) + ": ", 0) == 0;
    EXPECT_TRUE(said) << "process " << r;
  }
  for (int r = 1; c.lead_silent && r < c.processes; ++r) {
    const std::string want = "process " + std::to_string(r) +
                             ": process 0 has not been heard from for 1 seconds";
    bool said = false;
    for (const std::string& m : reports) said = said || m.rfind(want, 0) == 0;
    EXPECT_TRUE(said) << want;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JobTest,
    testing::Values(
        Case{"refused_before_the_go_ahead", 3, false, false, 0, 0, 0, 2, true, 2},
        Case{"a_whole_run", 3, true, false, 0, 0, 0, 0, true, 0},
        Case{"one_process_alone", 1, true, false, 0, 0, 0, 0, true, 0},
        Case{"the_reference_search_on_process_0", 3, true, true, 0, 0, 0, 0, true, 0},
        Case{"process_0_stopped_by_a_signal", 2, true, true, 0, 0, 0, 143, true, 143},
        Case{"a_process_without_threads", 3, true, false, 2, 0, 0, 2, false, 2},
        Case{"a_process_that_cannot_read_its_command_line", 3, true, false, 0, 1, 0, 2, false, 2},
        Case{"a_signal_while_process_0_runs_alone", 3, true, true, 0, 0, 1, 0, true, 0},
        Case{"a_signal_while_serving_spans", 3, true, false, 0, 0, 2, 0, true, 0},
        // Process 0's heartbeat keeps the others waiting while it runs alone.
        Case{"process_0_alone_past_the_rank_timeout", 3, true, true, 0, 0, 0, 0, true, 0, 1, 2.5},
        Case{"process_0_silent_while_serving_spans", 3, true, false, 0, 0, 0, 0, true, 1, 1, 0,
             true},
        Case{"process_0_silent_while_it_runs_alone", 3, true, true, 0, 0, 0, 0, true, 1, 1, 0,
             true}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace thistle
