/*
 * Turns recorded search output into an HTML page, trusting the recorded results only after growing
 * them again. Control runs one way through WriteReport: ReadRun parses the output into a
 * RecordedRun_t, ReportSetup settles which setup values apply, GrowRows replays each plan under
 * those values, and the finished Report_t is rendered and written. The order matters, since the
 * replay needs the setup and the setup choice needs to know whether the run recorded one. Each
 * step hands back a Status, and the first failure ends the report before any of the page is
 * written.
 */
#include "driver/report.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/setup.h"
#include "model/tick_rules.h"
#include "plan/sun_levels.h"
#include "resume/durable_file.h"
#include "view/report_page.h"
#include "view/result_formats.h"
#include "view/results_file.h"
#include "view/season_trace.h"

namespace thistle {

namespace {

std::string ResultsName(const std::string& path) { return path == "-" ? "standard input" : path; }

// The run read from `path`, or standard input for "-".
Status ReadRun(const std::string& path, RecordedRun_t* run) {
  if (path == "-") return ReadRecordedRun(stdin, ResultsName(path), run);
  FILE* in = fopen(path.c_str(), "r");
  if (in == nullptr) {
    return Status::Error("cannot open results file '" + path + "': " + strerror(errno));
  }
  // The status is held rather than returned at once, so that the file is closed whether or not the
  // parse succeeds. Standard input, in the branch above, is left open.
  Status status = ReadRecordedRun(in, path, run);
  fclose(in);
  return status;
}

// The setup as the output records it, checked as the setup reader checks a
// file, and (text) echoed back as the very line it was read from.
Status RecordedValues(const RecordedRun_t& run, const std::string& name, SetupValues_t* values) {
  const RecordedSetup_t& setup = run.setup;
  // The value array holds the switches first, then roughness, then length. ReportSetup compares
  // two such arrays index by index, so both must keep this layout.
  for (int i = 0; i < kSwitchLines; ++i) values->value[i] = setup.voids[i];
  values->value[kSwitchLines] = setup.roughness;
  values->value[kSwitchLines + 1] = setup.length;
  const std::string where = "results file '" + name + "' line " + std::to_string(setup.line);
  if (setup.length > kMaxSetupLength) {
    return Status::Error(where + ": length " + std::to_string(setup.length) +
                         " is above the maximum " + std::to_string(kMaxSetupLength));
  }
  if (!run.jsonl) {
    char* text = nullptr;
    size_t size = 0;
    FILE* echo = open_memstream(&text, &size);
    if (echo == nullptr) return Status::Error("out of memory");
    PrintSetupEcho(*values, echo);
    // The stream has to be closed before text and size are read: open_memstream brings them up to
    // date only on a flush or close. The buffer then belongs to this function, which frees it once
    // the comparison is done.
    fclose(echo);
    // The recorded echo is compared with a newline added, because the printed one ends its line.
    const bool same = std::string(text, size) == setup.echo + "\n";
    free(text);
    if (!same) return Status::Error(where + ": a setup echo that does not read");
  }
  return Status::Ok();
}

// The setup of the report: the named file's (which must be the output's
// when it has one), else the output's, else the default file's.
// `source` says where it came from, as the page shows it.
Status ReportSetup(const CommandLine_t& cl, const RecordedRun_t& run,
                   std::vector<std::string>* warnings, SetupValues_t* values, std::string* source) {
  const std::string name = ResultsName(cl.report_path);
  // A setup line of 0 means that the output recorded no setup.
  const bool recorded = run.setup.line != 0;
  const std::string own = std::string("the output's ") + (run.jsonl ? "setup record" : "echo");
  *source = recorded ? own : "setup file " + cl.setup_path;
  SetupValues_t from_run;
  if (recorded) {
    Status status = RecordedValues(run, name, &from_run);
    if (!status.ok()) return status;
    // With no setup file named, the recorded values win and the default file is not even opened.
    if (!cl.setup_path_given) {
      *values = from_run;
      return Status::Ok();
    }
  }
  Setup_t setup;
  Status status = ReadSetup(cl.setup_path.c_str(), warnings, &setup);
  *values = setup.values;
  if (!status.ok()) {
    // Getting here without a named file means the output had no setup either, as a recorded one
    // has already returned above. The message therefore reports both lacks.
    if (!cl.setup_path_given) {
      status = Status::Error("results file '" + name + "' has no setup " +
                             (run.jsonl ? "record" : "echo") + " and " + status.message() +
                             " (name the run's setup file, see --help)");
    }
    return status;
  }
  for (int i = 0; recorded && i < kSetupLines; ++i) {
    if (values->value[i] != from_run.value[i]) {
      return Status::Error("setup file '" + cl.setup_path + "' is not the setup of results file '" +
                           name + "' (line " + std::to_string(i + 1) + " differs)");
    }
  }
  if (recorded) *source = "setup file " + cl.setup_path + ", the same as " + own;
  return Status::Ok();
}

// Each result's season grown again, with the settings of its pass, and
// checked against what the output says it grew.
Status GrowRows(const RecordedRun_t& run, const RunSettings_t& settings, const std::string& name,
                Report_t* report) {
  for (const RecordedResult_t& result : run.results) {
    // The settings are built per result, as results of both passes can stand in one output and the
    // same plan may grow differently under each.
    const PassSettings_t pass(settings, result.pass);
    ReportRow_t row;
    row.line = result.line;
    row.evaluation = result.evaluation;
    TraceSeason(pass.season, result.plan, result.pass, &row.trace);
    row.pattern = PatternText(row.trace.final_plant());
    row.plan = ListingText(result.plan, pass.season.sun());
    const std::string where = "results file '" + name + "' line " + std::to_string(result.line);
    // One mismatch fails the whole report instead of dropping the row, since a wrong setup would
    // make the other rows doubtful too.
    if (row.pattern != result.pattern) {
      return Status::Error(where + ": the plan grows " + row.pattern + " not " + result.pattern +
                           " (is the setup the run's?)");
    }
    // Levels are compared only when the result carries them; otherwise the pattern is the sole
    // check. The recorded array starts at kA, so l = kA reads element 0.
    for (int l = kA; result.has_levels && l <= kT; ++l) {
      if (row.trace.final_plant().*g_level_field[l] != result.levels[l - kA]) {
        return Status::Error(where + ": the plan grows other levels than the result's");
      }
    }
    report->rows.push_back(std::move(row));
  }
  return Status::Ok();
}

}  // namespace

// The failure kind is set ahead of each stage, so an early return already carries the right one:
// usage while reading and growing, output once the page is being written. It becomes kNone only at
// the very end.
Status WriteReport(const CommandLine_t& cl, std::vector<std::string>* warnings,
                   ReportFailure_t* failure) {
  *failure = ReportFailure_t::kUsage;
  // 1. The output, then the setup it was made with.
  RecordedRun_t run;
  Status status = ReadRun(cl.report_path, &run);
  if (!status.ok()) return status;
  // Repeated lines are no error: they add a warning and the report goes on.
  if (run.repeats > 0) {
    warnings->push_back("results file '" + ResultsName(cl.report_path) + "' repeats " +
                        std::to_string(run.repeats) + " earlier line" +
                        (run.repeats == 1 ? "" : "s") + " (the first at line " +
                        std::to_string(run.first_repeat) +
                        "), each reported once: a run resumed to standard output writes again "
                        "the lines after its last checkpoint");
  }
  SetupValues_t values;
  std::string setup_source;
  status = ReportSetup(cl, run, warnings, &values, &setup_source);
  if (!status.ok()) return status;

  // 2. The seasons, with the settings of their passes.
  Report_t report;
  report.source = cl.report_path;
  report.setup_source = setup_source;
  report.jsonl = run.jsonl;
  report.lines = run.lines;
  report.voids = values.switches();
  report.roughness = values.roughness();
  report.length = values.length();
  for (int p = 0; p < kPassCount; ++p) report.pass_begun[p] = run.pass_begun[p];
  status = GrowRows(run, values.Settings(), ResultsName(cl.report_path), &report);
  if (!status.ok()) return status;

  // 3. The page, whole or not at all.
  *failure = ReportFailure_t::kOutput;
  // The page is built in memory first, so its full size is known and can be checked against what
  // was written.
  const std::string page = ReportPage(report);
  if (!cl.output_path.empty()) {
    status = WriteWholeFile(cl.output_path, page);
    // fwrite may only fill the stream's buffer, so a full disk can first show up in fflush; both
    // must succeed. After a short write the flush is skipped, which leaves errno as fwrite set it
    // for the message.
    if (!status.ok()) return status;
  } else if (fwrite(page.data(), 1, page.size(), stdout) != page.size() || fflush(stdout) != 0) {
    return Status::Error(std::string("cannot write to standard output: ") + strerror(errno));
  }
  *failure = ReportFailure_t::kNone;
  return Status::Ok();
}

}  // namespace thistle
