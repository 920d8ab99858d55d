#ifndef THISTLE_VIEW_REPORT_PAGE_ASSETS_H_
#define THISTLE_VIEW_REPORT_PAGE_ASSETS_H_

namespace thistle {

// The report page's fixed parts: everything up to the data (the head with
// its style, and the body's frame), and the script that draws the page from
// the data element "report-data".
extern const char kReportPageHead[];
extern const char kReportPageScript[];

}  // namespace thistle

#endif  // THISTLE_VIEW_REPORT_PAGE_ASSETS_H_
