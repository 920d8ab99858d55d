#ifndef THISTLE_VIEW_REPORT_PAGE_ASSETS_H_
#define THISTLE_VIEW_REPORT_PAGE_ASSETS_H_

// The fixed parts of the --report page: its style and its script.

namespace thistle {

// The report pages' fixed parts. A page is: kPageHeadStart (the doctype,
// the policy that lets it load nothing, the viewport), its title, its style
// (kPageStyle, then its own rules), its body's frame (kReportPageBody for
// the one-run page) with kSeasonDialog, its data element, and a script that
// opens with `const D = ...` (the data of one run) and then kPageScriptCommon
// (the row reader and the chart drawing) before its own part
// (kReportPageScript for the one-run page).
extern const char kPageHeadStart[];
extern const char kPageStyle[];
extern const char kReportPageBody[];
extern const char kSeasonDialog[];
extern const char kPageScriptOpen[];
extern const char kPageScriptCommon[];
extern const char kReportPageScript[];

}  // namespace thistle

#endif  // THISTLE_VIEW_REPORT_PAGE_ASSETS_H_
