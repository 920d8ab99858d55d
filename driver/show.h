#ifndef THISTLE_DRIVER_SHOW_H_
#define THISTLE_DRIVER_SHOW_H_

#include <cstdio>
#include <string>

#include "base/status.h"
#include "driver/cli.h"
#include "driver/setup.h"

namespace thistle {

// What went wrong in ShowPlan, for the exit status.
enum class ShowFailure_t { kNone, kUsage, kOutput };

// The --show command: reads the plan of `cl`, grows its season with the
// setup's rule switches and its pass's sun levels and writes it to `out` (a
// table, or JSON Lines) and the chart to `cl.svg_path` when given (whole,
// by WriteWholeFile). A plan
// that does not parse, or whose pattern is not the one it grows, is a usage
// failure; a write that fails an output failure.
Status ShowPlan(const CommandLine_t& cl, const Setup_t& setup, FILE* out, ShowFailure_t* failure);

// ShowPlan to the output `cl` names (-o FILE, written whole by
// WriteWholeFile: a failure leaves the file as it was), or to standard
// output.
Status ShowPlanTo(const CommandLine_t& cl, const Setup_t& setup, ShowFailure_t* failure);

}  // namespace thistle

#endif  // THISTLE_DRIVER_SHOW_H_
