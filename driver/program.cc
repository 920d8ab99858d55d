// The program's whole run after the command line: the setup, the
// checkpoint to go on from, the threads, the output and the search, with
// the exit status; shared by thistle-search and thistle-search-mpi.
#include "driver/program.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "driver/cli.h"
#include "driver/progress.h"
#include "driver/report.h"
#include "driver/run_files.h"
#include "driver/setup.h"
#include "driver/show.h"
#include "driver/stop_signals.h"
#include "resume/checkpoint.h"
#include "resume/checkpoint_check.h"
#include "resume/checkpoint_store.h"
#include "resume/checkpointer.h"
#include "resume/counted_output.h"
#include "resume/durable_file.h"
#include "resume/run_lock.h"
#include "search/result_sink.h"
#include "search/search.h"
#include "search/worker_pool.h"
#include "view/result_formats.h"

namespace thistle {

namespace {

void Error(const std::string& message) {
  fprintf(stderr, "%s: %s\n", kProgramName, message.c_str());
}

// How a step of the run ended: the run goes on, or the program ends with
// `exit`, after telling `status`'s message when it failed.
struct Step_t {
  static constexpr int kGoOn = -1;
  Status status = Status::Ok();
  int exit = kGoOn;

  bool goes_on() const { return exit == kGoOn; }
};

Step_t GoOn() { return Step_t(); }
Step_t End(int exit) { return Step_t{Status::Ok(), exit}; }
Step_t Fail(int exit, const Status& status) { return Step_t{status, exit}; }
Step_t Fail(int exit, const std::string& message) { return Fail(exit, Status::Error(message)); }

// Flushes standard output; a failed write is reported, never exit 0.
Step_t FinishOutput() {
  if (fflush(stdout) != 0 || ferror(stdout)) {
    return Fail(kExitOutputFailed,
                std::string("cannot write to standard output: ") + strerror(errno));
  }
  return End(kExitOk);
}

// Everything the steps of one run hand on to the next, in the order they
// make it (and the reverse order they end it in: the output is closed
// before the threads stop, the lock is let go last).
struct Run_t {
  CommandLine_t cl;
  bool to_file = false;  // the output goes to cl.output_path
  std::string format;    // "text" or "jsonl"
  Setup_t setup;
  std::unique_ptr<RunLock> lock;
  std::unique_ptr<CheckpointStore> store;
  Checkpoint_t resumed;
  bool resuming = false;
  SearchOptions_t options;
  std::unique_ptr<WorkerPool> pool;
  std::unique_ptr<CountedOutput> out;
};

// 1. The command line, and what it asks for other than a search: the help,
// the version, a report.
Step_t ReadCommandLine(int argc, char** argv, const Program_t& program, Run_t* run) {
  CommandLine_t& cl = run->cl;
  Status status = ParseCommandLine(argc, argv, program, &cl);
  if (status.ok()) status = CheckRunFiles(cl);
  if (!status.ok()) return Fail(kExitUsage, status.message() + " (see --help)");
  if (cl.action == CommandLine_t::kHelp) {
    PrintUsage(stdout, program);
    return FinishOutput();
  }
  if (cl.action == CommandLine_t::kVersion) {
    PrintVersion(stdout, program);
    return FinishOutput();
  }
  run->to_file = !cl.output_path.empty();
  run->format = cl.format == CommandLine_t::kJsonl ? "jsonl" : "text";
  if (!cl.report_path.empty()) {
    std::vector<std::string> warnings;
    ReportFailure_t failure;
    status = WriteReport(cl, &warnings, &failure);
    for (const std::string& w : warnings) Error("warning: " + w);
    if (status.ok()) return End(kExitOk);
    return Fail(failure == ReportFailure_t::kUsage ? kExitUsage : kExitOutputFailed, status);
  }
  return GoOn();
}

// 2. The setup, read but not yet echoed; --show ends here.
Step_t LoadSetup(Run_t* run) {
  const CommandLine_t& cl = run->cl;
  std::vector<std::string> warnings;
  Status status = ReadSetup(cl.setup_path.c_str(), &warnings, &run->setup);
  for (const std::string& w : warnings) Error("warning: " + w);
  if (!status.ok()) {
    std::string hint;
    if (!cl.setup_path_given && status.message().rfind("cannot open", 0) == 0) {
      hint = " (no setup file named; give one as an argument, see --help)";
    }
    return Fail(kExitUsage, status.message() + hint);
  }
  if (cl.show) {
    ShowFailure_t failure;
    status = ShowPlanTo(cl, run->setup, &failure);
    if (!status.ok()) {
      return Fail(failure == ShowFailure_t::kUsage ? kExitUsage : kExitOutputFailed, status);
    }
    return FinishOutput();
  }
  return GoOn();
}

// Takes the checkpoint's lock for the whole run: a second run on it is
// refused at once (exit 2), before any file is read or written.
Step_t LockCheckpoint(const std::string& path, std::unique_ptr<RunLock>* lock) {
  bool held = false;
  std::string warning;
  Status status = RunLock::Take(path, lock, &held, &warning);
  if (!warning.empty()) Error("warning: " + warning);
  if (status.ok()) return GoOn();
  if (held) return Fail(kExitUsage, status);
  return Fail(kExitOutputFailed, "cannot write checkpoint '" + path + "': " + status.message());
}

// Whether the checkpoint's run is this one: its setup, its format and where
// its output went.
Status CheckSameRun(const Run_t& run) {
  const Checkpoint_t& resumed = run.resumed;
  Status status = CheckSameSetup(resumed, run.setup.values, run.cl.setup_path);
  if (status.ok() && resumed.output_format != run.format) {
    status = Status::Error("the checkpoint's run wrote --format " + resumed.output_format +
                           "; resume it with that format");
  }
  if (status.ok() && resumed.output_to_file != run.to_file) {
    status = Status::Error(run.to_file ? "the checkpoint's run wrote to standard output; "
                                         "resume it without --output"
                                       : "the checkpoint's run wrote to a file; resume it "
                                         "with --output FILE");
  }
  // Only the file that run wrote can go on: a new one would lack the lines
  // the checkpoint counts as written.
  if (status.ok() && run.to_file && KindOfPath(run.cl.output_path) == PathKind_t::kMissing) {
    status = Status::Error(
        "the checkpoint's run wrote to a file, and output file '" + run.cl.output_path +
        "' does not exist: resume with --output naming the file that run wrote (it holds at "
        "least the " +
        std::to_string(resumed.output_bytes) + " bytes and " +
        std::to_string(resumed.state.results) +
        " results the checkpoint counts), or remove the checkpoint to start a new run");
  }
  return status;
}

// 3. The checkpoint to go on from, read and checked before anything is
// started or written: a refusal leaves every file as it was. The lock comes
// first and stays to the end: no other run reads or writes these files
// meanwhile. A complete run ends here.
Step_t LoadOrResume(Run_t* run) {
  const CommandLine_t& cl = run->cl;
  if (cl.checkpoint_path.empty()) return GoOn();
  const std::string& path = cl.checkpoint_path;
  Step_t step = LockCheckpoint(path, &run->lock);
  if (!step.goes_on()) return step;
  run->store.reset(new CheckpointStore(path));
  if (!run->store->Exists()) return GoOn();
  if (!cl.resume) {
    const std::string there = KindOfPath(path) != PathKind_t::kMissing ? path
                                                                       : run->store->prev_path();
    return Fail(kExitUsage,
                "checkpoint '" + there + "' exists (use --resume to go on from it, or remove it)");
  }
  std::vector<std::string> notes;
  Status status = run->store->Load(&run->resumed, &notes);
  for (const std::string& note : notes) Error("warning: " + note);
  if (status.ok()) status = CheckSameRun(*run);
  if (!status.ok()) {
    const std::string about = "checkpoint '" + path + "'";
    return Fail(kExitUsage, status.message().find(about) == std::string::npos
                                ? about + ": " + status.message()
                                : status.message());
  }
  run->resuming = true;
  if (!run->resumed.state.complete()) return GoOn();
  // Nothing is left to do: the output file is checked, and only cut back
  // when something was added to it since.
  if (run->to_file) {
    bool refused = false;
    std::string warning;
    status = CountedOutput::FinishFile(cl.output_path, run->resumed.output_bytes,
                                       run->resumed.output_digest, &refused, &warning);
    if (!warning.empty()) Error("warning: " + warning);
    if (!status.ok()) return Fail(refused ? kExitUsage : kExitOutputFailed, status);
  }
  return End(kExitOk);
}

// 4. The threads, before any output: a run that cannot start writes none.
// From here on SIGINT and SIGTERM only ask the search to stop, so that the
// output and the checkpoint always agree.
Step_t StartThreads(const ProgramHooks_t& hooks, Run_t* run) {
  const CommandLine_t& cl = run->cl;
  SearchOptions_t& options = run->options;
  options.evaluator = cl.reference ? Evaluator_t::kReference : Evaluator_t::kFast;
  options.jobs = JobsOf(cl);
  if (cl.reference && cl.jobs > 1) {
    Error("warning: --reference runs on one thread; --jobs " + std::to_string(cl.jobs) +
          " is ignored");
  }
  if (hooks.start) {
    const Status status = hooks.start(run->setup.settings, cl, &run->pool);
    if (!status.ok()) return Fail(kExitUsage, status);
  } else if (!cl.reference && options.jobs > 1) {
    std::string shortfall;
    const Status status = StartSearchPool(options.jobs, &run->pool, &shortfall);
    if (!status.ok()) return Fail(kExitUsage, status);
    if (!shortfall.empty()) {
      Error("warning: " + shortfall + "; going on with " + std::to_string(run->pool->size()));
    }
  }
  options.pool = run->pool.get();
  options.hooks.stop = StopOnSignals();
  return GoOn();
}

// 5. The output: a file is locked for the run before anything is written
// to it (a second run on it is refused, exit 2); a resumed one is checked
// and cut back to what the checkpoint covers, a fresh one emptied only
// then. Standard output goes on counting from the checkpoint. A fresh
// run's output starts with the setup's echo.
Step_t OpenOutput(Run_t* run) {
  const CommandLine_t& cl = run->cl;
  const Checkpoint_t& resumed = run->resumed;
  Status status;
  bool refused = false;
  std::string warning;
  if (run->to_file && run->resuming) {
    status = CountedOutput::ResumeFile(cl.output_path, resumed.output_bytes, resumed.output_digest,
                                       &run->out, &refused, &warning);
  } else if (run->to_file) {
    status = CountedOutput::CreateFile(cl.output_path, &run->out, &refused, &warning);
  } else {
    status = CountedOutput::OpenStdout(run->resuming ? resumed.output_bytes : 0,
                                       run->resuming ? resumed.output_digest : kDigestStart,
                                       &run->out);
  }
  if (!warning.empty()) Error("warning: " + warning);
  if (!status.ok()) return Fail(refused ? kExitUsage : kExitOutputFailed, status);
  const SetupValues_t& values = run->setup.values;
  if (run->resuming) {
    // The echo is in the output already.
  } else if (cl.format == CommandLine_t::kJsonl) {
    WriteRecord(SetupRecord(values.switches(), values.roughness(), values.length()),
                run->out->stream());
  } else {
    PrintSetupEcho(values, run->out->stream());
  }
  return GoOn();
}

// A write of the output failed (a full disk, a pipe whose reader has
// gone): with a checkpoint, it is saved as the search stood before the first line
// the output did not take whole, so that a resume writes the lines after
// those it took. Exit 1, as for any failed write.
Step_t SaveWhatWasTaken(const CountedSink& sink, Checkpointer* saver, Run_t* run) {
  CountedOutput* out = run->out.get();
  const Status failed = out->WriteError();
  // Without a checkpoint the output stays as written.
  if (saver == nullptr) return Fail(kExitOutputFailed, failed);
  out->CutBack(sink.taken_bytes(), sink.taken_digest());
  const Status saved = saver->Save(sink.taken_state(), MonotonicSeconds());
  if (!saved.ok()) return Fail(kExitOutputFailed, failed.message() + "; " + saved.message());
  return Fail(kExitOutputFailed, failed.message() + "; checkpoint '" + run->store->path() +
                                     "' covers the " + std::to_string(sink.taken_state().results) +
                                     " result lines written, and --resume goes on after them");
}

// 6. The search, saved as it goes when there is a checkpoint, then saved as
// it stands and the output closed. A search stopped by a signal ends the
// program by that signal (`*stop_signal`).
Step_t RunAndSave(const ProgramHooks_t& hooks, Run_t* run, int* stop_signal) {
  const CommandLine_t& cl = run->cl;
  SearchOptions_t& options = run->options;
  SearchState_t state = run->resuming ? run->resumed.state : SearchState_t();
  std::unique_ptr<Checkpointer> saver;
  if (run->store) {
    saver.reset(new Checkpointer(run->store.get(), run->out.get(), run->setup.values, run->to_file,
                                 run->format, cl.checkpoint_every, MonotonicSeconds()));
    // The first checkpoint comes at once, of a resumed run too (the same
    // state again): a checkpoint that cannot be written shows before any
    // work is done.
    Status status = run->resuming ? Status::Ok() : run->store->Clear();
    if (status.ok()) status = saver->Save(state, MonotonicSeconds());
    if (!status.ok()) return Fail(kExitOutputFailed, status);
  }
  TextSink text(run->out->stream());
  JsonlSink jsonl(run->out->stream());
  CountedSink sink(cl.format == CommandLine_t::kJsonl ? static_cast<ResultSink*>(&jsonl) : &text,
                   run->out.get(), state);
  if (saver) {
    options.hooks.save = [&saver, &sink](const SearchState_t& s, bool boundary) {
      sink.Committed(s);
      return saver->Offer(s, boundary, MonotonicSeconds());
    };
  }
  std::unique_ptr<ProgressLine> line;
  if (cl.progress == 1 || (cl.progress == -1 && isatty(STDERR_FILENO))) {
    line.reset(new ProgressLine(stderr, MonotonicSeconds()));
    options.hooks.before_output = [&line] { line->Clear(); };
    options.hooks.progress = [&line](const SearchProgress_t& p) {
      line->Update(p, MonotonicSeconds());
    };
  }

  SearchProgress_t where;
  const RunSettings_t& settings = run->setup.settings;
  Status status = hooks.search ? hooks.search(settings, options, &sink, &state, &where)
                               : RunSearch(settings, options, &sink, &state, &where);
  if (line) line->Clear();
  if (sink.Failed()) return SaveWhatWasTaken(sink, saver.get(), run);
  // A stopped or finished run is saved as it stands (the last save of a
  // finished one marks it complete); the output written so far stays
  // whatever fails.
  if (status.ok() && saver) status = saver->Save(state, MonotonicSeconds());
  if (status.ok()) {
    status = run->out->Close();
  } else {
    run->out->Sync();
  }
  if (!status.ok()) return Fail(kExitOutputFailed, status);
  if (where.interrupted) {
    // Every result line found so far is out already; say where the search
    // stood, then end by the signal itself so that the caller sees the
    // usual status of a program killed by it.
    Error(DescribeStop(where));
    *stop_signal = StopSignal();
    return End(128 + *stop_signal);
  }
  return End(kExitOk);
}

}  // namespace

int RunProgram(int argc, char** argv, const ProgramHooks_t& hooks, int* stop_signal) {
  *stop_signal = 0;
  KeepStandardStreams();
  // An output whose reader has gone (`| head`) is a failed write like any
  // other: reported, with the checkpoint saved, rather than the end of the
  // program by SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  Run_t run;
  Step_t step = ReadCommandLine(argc, argv, hooks.program, &run);
  if (step.goes_on()) step = LoadSetup(&run);
  if (step.goes_on()) step = LoadOrResume(&run);
  if (step.goes_on()) step = StartThreads(hooks, &run);
  if (step.goes_on()) step = OpenOutput(&run);
  if (step.goes_on()) step = RunAndSave(hooks, &run, stop_signal);
  if (!step.status.ok()) Error(step.status.message());
  return step.exit;
}

}  // namespace thistle
