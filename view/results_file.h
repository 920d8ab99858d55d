#ifndef THISTLE_VIEW_RESULTS_FILE_H_
#define THISTLE_VIEW_RESULTS_FILE_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/status.h"
#include "plan/garden_steps.h"
#include "plan/sun_levels.h"

// The setup as a search's output records it: its echo line (text) or its
// setup record (JSON Lines), the values as written in the setup file.
struct RecordedSetup_t {
  int line = 0;                // where it stood; 0 when the output has none
  std::string echo;            // the echo line as read (text output only)
  std::vector<int32_t> voids;  // the 21 rule switches
  int32_t roughness = 0;
  int32_t length = 0;
};

// One result as the output gives it.
struct RecordedResult_t {
  int line = 0;             // 1-based line of the results file
  int pass = 1;             // 1 "No Sun" or 2 "Sun High"
  std::string pattern;      // "A~B+C-F+N-P-T-"
  Cgarden_steps plan;       // every digit parked
  uint64_t evaluation = 0;  // JSON Lines: evaluations in the pass so far; 0 none
  bool has_levels = false;  // JSON Lines: the seven output levels A..T
  float levels[7] = {};
};

// What a search's output holds, complete or cut short.
struct RecordedRun_t {
  bool jsonl = false;  // JSON Lines, else text
  RecordedSetup_t setup;
  int lines = 0;                          // lines read
  bool pass_begun[kPassCount] = {};       // the pass's header or record was met
  std::vector<RecordedResult_t> results;  // in output order
};

// Reads a search's output from `in`, text or JSON Lines as its first line
// says: the echo or setup record (first, when there), the pass headers or
// records (in pass order) and the results. The output may stop anywhere
// between lines, as a stopped or resumed run leaves it. Fails naming the
// line that does not read as the program writes it (`name` in messages):
// an unknown line or record, a result whose plan does not read, or whose
// pass is not the one it stands in.
Status ReadRecordedRun(FILE* in, const std::string& name, RecordedRun_t* run);

#endif  // THISTLE_VIEW_RESULTS_FILE_H_
