#ifndef THISTLE_DRIVER_REPORT_H_
#define THISTLE_DRIVER_REPORT_H_

// The --report command.

#include <string>
#include <vector>

#include "base/status.h"
#include "driver/cli.h"
#include "search/settings.h"
#include "view/report_page.h"
#include "view/results_file.h"

namespace thistle {

// What went wrong in WriteReport, for the exit status.
enum class ReportFailure_t { kNone, kUsage, kOutput };

// The --report command: reads the search output `cl.report_path` ("-":
// standard input), takes the setup from the setup file when one is named,
// else from the output's echo or setup record (the two must agree when both
// are there), else from the default setup file; grows every result's season
// again and writes the HTML page to `cl.output_path` or standard output. A
// results file that does not read, a result that its plan does not grow,
// or a setup that does not read is a usage failure; a write that fails an
// output failure. Nothing is written when reading fails.
// Notes on the setup file, and on lines the results file repeats, go to
// `warnings`.
Status WriteReport(const CommandLine_t& cl, std::vector<std::string>* warnings,
                   ReportFailure_t* failure);

// What --report and --compare share.

// The results file's name as messages say it: "standard input" for "-".
std::string ResultsName(const std::string& path);

// The run read from the results file `path` ("-": standard input).
Status ReadRun(const std::string& path, RecordedRun_t* run);

// The warning for the lines `run` repeats ("" when none); `name` as
// ResultsName says it.
std::string RepeatWarning(const RecordedRun_t& run, const std::string& name);

// The setup as the output records it, checked as the setup reader checks a
// file, and (text) echoed back as the very line it was read from.
Status RecordedValues(const RecordedRun_t& run, const std::string& name, SetupValues_t* values);

// The report of `run`, read from `path`, with the setup `values` (whose
// origin the page says as `setup_source`): every result's season grown
// again with the settings of its pass and checked against what the output
// says it grew.
Status BuildReport(const RecordedRun_t& run, const std::string& path, const SetupValues_t& values,
                   const std::string& setup_source, Report_t* report);

}  // namespace thistle

#endif  // THISTLE_DRIVER_REPORT_H_
