#ifndef THISTLE_DRIVER_REPORT_H_
#define THISTLE_DRIVER_REPORT_H_

#include <string>
#include <vector>

#include "base/status.h"
#include "driver/cli.h"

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

}  // namespace thistle

#endif  // THISTLE_DRIVER_REPORT_H_
