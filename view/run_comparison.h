#ifndef THISTLE_VIEW_RUN_COMPARISON_H_
#define THISTLE_VIEW_RUN_COMPARISON_H_

// Runs side by side: which result keys each run found, in which pass and
// with which pattern and plan, and which settings set the runs apart. The
// terminal's text and records are made here; the page is compare_page.cc's.

#include <cstdio>
#include <string>
#include <vector>

#include "view/results_file.h"

namespace thistle {

// The most runs one comparison takes.
constexpr int kMostComparedRuns = 32;

// One run of a comparison: its name as messages say it and what it holds.
struct ComparedRun_t {
  std::string name;  // the file name; "standard input" for "-"
  RecordedRun_t run;
};

// Why a run may have been cut short ("" when nothing shows it): neither
// output format marks its end, so a run without its second pass's header,
// or whose last line has no line break, may have stopped early.
std::string PartialReason(const RecordedRun_t& run);

// A setting the runs do not all share: its name ("rule 7", "roughness",
// "length") and each run's value as the setup file has it (a rule: 0 void,
// else on).
struct SettingDiff_t {
  std::string name;
  std::vector<int32_t> values;  // one per run
};

// One result key found by at least one run.
struct KeyRow_t {
  int key = 0;
  std::vector<int> result_of_run;  // per run: index into its results; -1 when absent
  int runs = 0;                    // runs that have it
  bool differs = false;            // runs that have it disagree on pass, pattern or plan
};

// What a comparison found. The key sets: only in one run (of two or more),
// in all, in some (more than one, not all), and differing (in several, not
// alike).
struct Comparison_t {
  std::vector<SettingDiff_t> settings;
  std::vector<std::vector<int>> same_setup;  // groups of two or more runs with one setup
  std::vector<KeyRow_t> keys;                // by key
  std::vector<int> only;                     // per run: keys only it has
  int in_all = 0;
  int in_some = 0;
  int differ = 0;
  // Every run has the same results: the same keys, each with the same pass,
  // pattern and plan.
  bool same() const;
};

// Compares `runs` (two or more, each with its setup).
Comparison_t CompareRuns(const std::vector<ComparedRun_t>& runs);

// The comparison as the terminal shows it: the runs, the settings that
// differ, the keys only in each run (their result lines), in all and in
// some, the differing keys' lines one under the other, each run's result
// count and a one-line summary. Ends with a line break.
std::string ComparisonText(const std::vector<ComparedRun_t>& runs, const Comparison_t& c);

// The comparison as JSON Lines records, each without its line break: one
// "compare-run" per run, one "compare-key" per key (the runs that have it
// and their results), then one "compare-summary".
std::vector<std::string> ComparisonRecords(const std::vector<ComparedRun_t>& runs,
                                           const Comparison_t& c);

}  // namespace thistle

#endif  // THISTLE_VIEW_RUN_COMPARISON_H_
