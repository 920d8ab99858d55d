/*
 * Turns a list of results files into one comparison and an exit status. CompareRunFiles works in
 * stages: ReadRuns loads the runs and their setups, CompareRuns compares them, and Render formats
 * the outcome into one string, which is written last. The runs and setups stay parallel to
 * `cl.compare_paths`, so one index means the same run in all three. The first stage to fail ends
 * the work with kExitCompareTrouble.
 */
#include "driver/compare.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "driver/report.h"
#include "resume/durable_file.h"
#include "view/compare_page.h"
#include "view/run_comparison.h"

namespace thistle {

namespace {

// Each run with its own setup, checked as --report checks it.
Status ReadRuns(const CommandLine_t& cl, std::vector<std::string>* warnings,
                std::vector<ComparedRun_t>* runs, std::vector<SetupValues_t>* setups) {
  for (const std::string& path : cl.compare_paths) {
    ComparedRun_t run;
    run.name = ResultsName(path);
    Status status = ReadRun(path, &run.run);
    if (!status.ok()) return status;
    // A warning pushed here stays with the caller even if a later file makes the whole read fail.
    const std::string repeats = RepeatWarning(run.run, run.name);
    if (!repeats.empty()) warnings->push_back(repeats);
    if (run.run.setup.line == 0) {
      return Status::Error("results file '" + run.name + "' has no setup " +
                           (run.run.jsonl ? "record" : "echo") +
                           ": each run compared needs its own (its first line)");
    }
    // Taken before the move below, which may leave `run` without its contents.
    SetupValues_t values;
    status = RecordedValues(run.run, run.name, &values);
    if (!status.ok()) return status;
    runs->push_back(std::move(run));
    setups->push_back(values);
  }
  return Status::Ok();
}

// The comparison in the format asked for; the page grows every season again.
Status Render(const CommandLine_t& cl, const std::vector<ComparedRun_t>& runs,
              const std::vector<SetupValues_t>& setups, const Comparison_t& comparison,
              std::string* out) {
  if (cl.format == CommandLine_t::kText) {
    *out = ComparisonText(runs, comparison);
  } else if (cl.format == CommandLine_t::kJsonl) {
    // Appends, so `out` must come in empty; the other two formats overwrite it.
    for (const std::string& record : ComparisonRecords(runs, comparison)) {
      *out += record + "\n";
    }
  } else {
    std::vector<Report_t> reports(runs.size());
    for (size_t r = 0; r < runs.size(); ++r) {
      const std::string source = std::string("the output's ") +
                                 (runs[r].run.jsonl ? "setup record" : "echo");
      Status status = BuildReport(runs[r].run, cl.compare_paths[r], setups[r], source, &reports[r]);
      if (!status.ok()) return status;
    }
    *out = ComparePage(runs, reports, comparison);
  }
  return Status::Ok();
}

}  // namespace

int CompareRunFiles(const CommandLine_t& cl, std::vector<std::string>* warnings, Status* status) {
  std::vector<ComparedRun_t> runs;
  std::vector<SetupValues_t> setups;
  *status = ReadRuns(cl, warnings, &runs, &setups);
  if (!status->ok()) return kExitCompareTrouble;
  const Comparison_t comparison = CompareRuns(runs);
  std::string out;
  *status = Render(cl, runs, setups, comparison, &out);
  if (!status->ok()) return kExitCompareTrouble;
  // Whole or not at all, as --report writes its page.
  if (!cl.output_path.empty()) {
    *status = WriteWholeFile(cl.output_path, out);
    if (!status->ok()) return kExitCompareTrouble;
  } else if (fwrite(out.data(), 1, out.size(), stdout) != out.size() || fflush(stdout) != 0) {
    *status = Status::Error(std::string("cannot write to standard output: ") + strerror(errno));
    // Unlike the earlier failures, part of the comparison may already be out by now.
    return kExitCompareTrouble;
  }
  // Reached only after the write succeeded, so a status of 0 or 1 also means the output was
  // written.
  return comparison.same() ? kExitCompareSame : kExitCompareDiffer;
}

}  // namespace thistle
