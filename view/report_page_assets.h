#ifndef THISTLE_VIEW_REPORT_PAGE_ASSETS_H_
#define THISTLE_VIEW_REPORT_PAGE_ASSETS_H_

// The report page's fixed parts: everything up to the data (the head with
// its style, and the body's frame), and the script that draws the page from
// the data element "report-data".
extern const char kReportPageHead[];
extern const char kReportPageScript[];

#endif  // THISTLE_VIEW_REPORT_PAGE_ASSETS_H_
