#ifndef THISTLE_VIEW_COMPARE_PAGE_H_
#define THISTLE_VIEW_COMPARE_PAGE_H_

#include <string>
#include <vector>

#include "view/report_page.h"
#include "view/run_comparison.h"

namespace thistle {

// The comparison as one self-contained HTML page, offline like the one-run
// page and drawn by its shared style and chart script: the setups side by
// side (the settings that differ marked), the discovery of all runs on one
// axis per pass, and a table of result keys by run (present, absent,
// differs) with filters; a present cell opens that run's season of its plan.
// `reports` are the runs' reports (rows in the order of their results),
// one per run of `runs`.
std::string ComparePage(const std::vector<ComparedRun_t>& runs,
                        const std::vector<Report_t>& reports, const Comparison_t& comparison);

}  // namespace thistle

#endif  // THISTLE_VIEW_COMPARE_PAGE_H_
