#ifndef THISTLE_DRIVER_COMPARE_H_
#define THISTLE_DRIVER_COMPARE_H_

#include <string>
#include <vector>

#include "base/status.h"
#include "driver/cli.h"

namespace thistle {

// Exit statuses of --compare, as diff and cmp have them.
constexpr int kExitCompareSame = 0;
constexpr int kExitCompareDiffer = 1;
constexpr int kExitCompareTrouble = 2;

// The --compare command: reads each results file of `cl.compare_paths`
// ("-": standard input) with its own setup (its echo or setup record; a
// file without one is refused), compares their result keys and writes the
// comparison (text, JSON Lines records or, after growing every result's
// season again, the HTML page) to `cl.output_path` or standard output.
// Returns the exit status: kExitCompareSame when every run has the same
// results, kExitCompareDiffer when they differ, kExitCompareTrouble with
// `status` saying why when a file does not read or the write fails
// (nothing is written when reading fails). Notes on repeated lines go to
// `warnings`.
int CompareRunFiles(const CommandLine_t& cl, std::vector<std::string>* warnings, Status* status);

}  // namespace thistle

#endif  // THISTLE_DRIVER_COMPARE_H_
