// The program's whole run after the command line: the setup, the
// checkpoint to go on from, the threads, the output and the search, with
// the exit status; shared by thistle-search and thistle-search-mpi.
#include "driver/program.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "driver/checkpointing.h"
#include "driver/cli.h"
#include "driver/progress.h"
#include "driver/report.h"
#include "driver/run_files.h"
#include "driver/setup.h"
#include "driver/show.h"
#include "resume/checkpoint.h"
#include "resume/checkpoint_store.h"
#include "resume/counted_output.h"
#include "resume/durable_file.h"
#include "resume/run_lock.h"
#include "search/result_sink.h"
#include "search/search.h"
#include "search/worker_pool.h"
#include "view/json_records.h"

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

// Takes the checkpoint's lock for the whole run: a second run on it is
// refused at once (exit 2), before any file is read or written.
int LockCheckpoint(const std::string& path, std::unique_ptr<RunLock>* lock) {
  bool held = false;
  std::string warning;
  Status status = RunLock::Take(path, lock, &held, &warning);
  if (!warning.empty()) Error("warning: " + warning);
  if (status.ok()) return kExitOk;
  if (held) {
    Error(status.message());
    return kExitUsage;
  }
  Error("cannot write checkpoint '" + path + "': " + status.message());
  return kExitOutputFailed;
}

}  // namespace

int RunProgram(int argc, char** argv, const ProgramHooks_t& hooks, int* stop_signal) {
  *stop_signal = 0;
  KeepStandardStreams();
  CommandLine_t cl;
  Status status = ParseCommandLine(argc, argv, &cl);
  if (status.ok()) status = CheckRunFiles(cl);
  if (!status.ok()) {
    Error(status.message() + " (see --help)");
    return kExitUsage;
  }
  if (cl.action == CommandLine_t::kHelp) {
    PrintUsage(stdout);
    return FinishOutput();
  }
  if (cl.action == CommandLine_t::kVersion) {
    printf("%s %s (%s %d)\n", kProgramName, kProgramVersion, kCheckpointFormat,
           kCheckpointVersion);
    return FinishOutput();
  }
  const bool to_file = !cl.output_path.empty();
  const std::string format = cl.format == CommandLine_t::kJsonl ? "jsonl" : "text";

  if (!cl.report_path.empty()) {
    std::vector<std::string> warnings;
    ReportFailure_t failure;
    status = WriteReport(cl, &warnings, &failure);
    for (const std::string& w : warnings) Error("warning: " + w);
    if (!status.ok()) Error(status.message());
    return status.ok() ? kExitOk : failure == ReportFailure_t::kUsage ? kExitUsage : kExitOutputFailed;
  }

  // 1. The setup, read but not yet echoed.
  std::vector<std::string> warnings;
  Setup_t setup;
  status = ReadSetup(cl.setup_path.c_str(), &warnings, &setup);
  const SetupValues_t& values = setup.values;
  for (const std::string& w : warnings) Error("warning: " + w);
  if (!status.ok()) {
    std::string hint;
    if (!cl.setup_path_given && status.message().rfind("cannot open", 0) == 0) {
      hint = " (no setup file named; give one as an argument, see --help)";
    }
    Error(status.message() + hint);
    return kExitUsage;
  }

  if (cl.show) {
    ShowFailure_t failure;
    status = ShowPlanTo(cl, setup, &failure);
    if (!status.ok()) {
      Error(status.message());
      return failure == ShowFailure_t::kUsage ? kExitUsage : kExitOutputFailed;
    }
    return FinishOutput();
  }

  // 2. The checkpoint to go on from, read and checked before anything is
  // started or written: a refusal leaves every file as it was.
  // The lock comes first and stays to the end: no other run reads or
  // writes these files meanwhile.
  std::unique_ptr<RunLock> lock;
  if (!cl.checkpoint_path.empty()) {
    const int locked = LockCheckpoint(cl.checkpoint_path, &lock);
    if (locked != kExitOk) return locked;
  }
  std::unique_ptr<CheckpointStore> store;
  Checkpoint_t resumed;
  bool resuming = false;
  if (!cl.checkpoint_path.empty()) {
    const std::string& path = cl.checkpoint_path;
    store.reset(new CheckpointStore(path));
    if (store->Exists()) {
      if (!cl.resume) {
        const std::string there =
            KindOfPath(path) != PathKind_t::kMissing ? path : store->prev_path();
        Error("checkpoint '" + there + "' exists (use --resume to go on from it, or remove it)");
        return kExitUsage;
      }
      std::vector<std::string> notes;
      status = store->Load(&resumed, &notes);
      for (const std::string& note : notes) Error("warning: " + note);
      if (status.ok()) status = CheckSameSetup(resumed, values, cl.setup_path);
      if (status.ok() && resumed.output_format != format) {
        status = Status::Error("the checkpoint's run wrote --format " + resumed.output_format +
                               "; resume it with that format");
      }
      if (status.ok() && resumed.output_to_file != to_file) {
        status = Status::Error(to_file ? "the checkpoint's run wrote to standard output; "
                                         "resume it without --output"
                                       : "the checkpoint's run wrote to a file; resume it "
                                         "with --output FILE");
      }
      if (!status.ok()) {
        const std::string about = "checkpoint '" + path + "'";
        Error(status.message().find(about) == std::string::npos ? about + ": " + status.message()
                                                                : status.message());
        return kExitUsage;
      }
      resuming = true;
    }
  }
  if (resuming && resumed.state.complete()) {
    // Nothing is left to do: the output file is checked, and only cut back
    // when something was added to it since.
    if (to_file) {
      bool differs = false;
      status = CountedOutput::FinishFile(cl.output_path, resumed.output_bytes,
                                         resumed.output_digest, &differs);
      if (!status.ok()) {
        Error(status.message());
        return differs ? kExitUsage : kExitOutputFailed;
      }
    }
    return kExitOk;
  }

  // 3. The threads, before any output: a run that cannot start writes none.
  SearchOptions_t options;
  options.evaluator = cl.reference ? Evaluator_t::kReference : Evaluator_t::kFast;
  options.jobs = cl.jobs > 0 ? cl.jobs : AvailableCpus();
  std::unique_ptr<WorkerPool> pool;
  if (cl.reference) {
    if (cl.jobs > 1) Error("warning: --reference runs on one thread; --jobs " +
                           std::to_string(cl.jobs) + " is ignored");
    options.jobs = 1;
  }
  if (hooks.start) {
    status = hooks.start(setup.settings, cl, &pool);
    if (!status.ok()) {
      Error(status.message());
      return kExitUsage;
    }
    options.pool = pool.get();
  } else if (!cl.reference && options.jobs > 1) {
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

  // From the first byte of output on, SIGINT and SIGTERM only ask the
  // search to stop, so that the output and the checkpoint always agree.
  options.hooks.stop = StopOnSignals();

  // 4. The output: a resumed file is checked and cut back to what the
  // checkpoint covers; standard output goes on counting from there.
  std::unique_ptr<CountedOutput> out;
  if (to_file && resuming) {
    bool differs = false;
    status = CountedOutput::ResumeFile(cl.output_path, resumed.output_bytes,
                                       resumed.output_digest, &out, &differs);
    if (!status.ok()) {
      Error(status.message());
      return differs ? kExitUsage : kExitOutputFailed;
    }
  } else if (to_file) {
    status = CountedOutput::CreateFile(cl.output_path, &out);
  } else {
    status = CountedOutput::OpenStdout(resuming ? resumed.output_bytes : 0,
                                       resuming ? resumed.output_digest : kDigestStart, &out);
  }
  if (!status.ok()) {
    Error(status.message());
    return kExitOutputFailed;
  }

  // 5. The run, saved as it goes when there is a checkpoint.
  if (resuming) {
    // The echo is in the output already.
  } else if (cl.format == CommandLine_t::kJsonl) {
    WriteRecord(SetupRecord(values.switches(), values.roughness(), values.length()),
                out->stream());
  } else {
    PrintSetupEcho(values, out->stream());
  }
  SearchState_t state = resuming ? resumed.state : SearchState_t();
  std::unique_ptr<Checkpointer> saver;
  if (store) {
    saver.reset(new Checkpointer(store.get(), out.get(), values, to_file, format,
                                 cl.checkpoint_every, MonotonicSeconds()));
    // The first checkpoint comes at once, of a resumed run too (the same
    // state again): a checkpoint that cannot be written shows before any
    // work is done.
    status = resuming ? Status::Ok() : store->Clear();
    if (status.ok()) status = saver->Save(state, MonotonicSeconds());
    if (!status.ok()) {
      Error(status.message());
      return kExitOutputFailed;
    }
    options.hooks.save = [&saver](const SearchState_t& s, bool boundary) {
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

  TextSink text(out->stream());
  JsonlSink jsonl(out->stream());
  ResultSink* sink = cl.format == CommandLine_t::kJsonl ? static_cast<ResultSink*>(&jsonl) : &text;
  SearchProgress_t where;
  status = hooks.search ? hooks.search(setup.settings, options, sink, &state, &where)
                        : RunSearch(setup.settings, options, sink, &state, &where);
  if (line) line->Clear();
  // A stopped or finished run is saved as it stands (the last save of a
  // finished one marks it complete); the output written so far stays
  // whatever fails.
  if (status.ok() && saver) status = saver->Save(state, MonotonicSeconds());
  if (status.ok()) {
    status = out->Close();
  } else {
    out->Sync();
  }
  if (!status.ok()) {
    Error(status.message());
    return kExitOutputFailed;
  }
  if (where.interrupted) {
    // Every result line found so far is out already; say where the search
    // stood, then end by the signal itself so that the caller sees the
    // usual status of a program killed by it.
    Error(DescribeStop(where));
    *stop_signal = StopSignal();
    return 128 + *stop_signal;
  }
  return kExitOk;
}

