#ifndef THISTLE_VIEW_REPORT_PAGE_H_
#define THISTLE_VIEW_REPORT_PAGE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "plan/sun_levels.h"
#include "view/season_trace.h"

namespace thistle {

// One row of a report: a result of the output and its season grown again.
struct ReportRow_t {
  int64_t line = 0;         // the result's line in the results file
  uint64_t evaluation = 0;  // evaluations in the pass so far; 0 when not known
  std::string pattern;      // the level pattern, as the season grows it
  std::string plan;         // the plan's listing, with its pass's sun levels
  SeasonTrace_t trace;      // pass, plan and the plant after every step
};

// What a report shows: where the results came from, the setup, the passes
// met and the rows in output order.
struct Report_t {
  std::string source;          // the results file's name; "-" for standard input
  bool jsonl = false;          // the results were JSON Lines
  std::string setup_source;    // where the setup came from, as the page says it
  int64_t lines = 0;           // lines read
  std::vector<int32_t> voids;  // the 21 rule switches, as in the setup file
  int32_t roughness = 0;
  int32_t length = 0;
  bool pass_begun[kPassCount] = {};  // the pass's header or record was in the output
  std::vector<ReportRow_t> rows;
};

// The report as one self-contained HTML page: the data once, as compact
// JSON, and the page's own style and script that draw everything from it
// (header, results table with filters and sorting, small and full season
// charts, discovery chart, table of outputs at 80 together). The page loads
// nothing from elsewhere.
std::string ReportPage(const Report_t& report);

}  // namespace thistle

#endif  // THISTLE_VIEW_REPORT_PAGE_H_
