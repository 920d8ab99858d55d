#ifndef THISTLE_VIEW_REPORT_PAGE_H_
#define THISTLE_VIEW_REPORT_PAGE_H_

// The --report page: its rows and the HTML that shows them.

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

// The page's data for `report`, as compact JSON (a file name that is not
// UTF-8 with replacement characters): what the script reads as `D`.
std::string ReportData(const Report_t& report);

// `json` made safe inside a script element: no "</script" or "<!--" can
// appear once every '<' (only ever inside a string) is escaped.
std::string ScriptSafe(const std::string& json);

// What one page of the report's kind adds to the parts all of them share
// (view/report_page_assets.h): its title, style rules, body, data and script.
struct PageParts_t {
  const char* title = "";
  const char* own_style = "";  // rules after the shared style
  const char* body = "";       // the body's frame, before the season dialog
  const char* data_id = "";    // the id of the data's script element
  std::string data;            // the data, as JSON
  const char* data_expr = "";  // what the shared script reads as `D`
  const char* own_script = "";
};

// The page made of `parts` and the shared ones, in the order a page has them.
std::string AssemblePage(const PageParts_t& parts);

}  // namespace thistle

#endif  // THISTLE_VIEW_REPORT_PAGE_H_
