#ifndef THISTLE_VIEW_RESULTS_FILE_H_
#define THISTLE_VIEW_RESULTS_FILE_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/status.h"
#include "plan/sun_levels.h"
#include "view/result_formats.h"

// What a search's output holds, complete or cut short.
struct RecordedRun_t {
  bool jsonl = false;  // JSON Lines, else text
  RecordedSetup_t setup;
  int64_t lines = 0;                      // lines read
  bool pass_begun[kPassCount] = {};       // the pass's header or record was met
  std::vector<RecordedResult_t> results;  // in output order
};

// Reads a search's output from `in`, text or JSON Lines as its first line
// says: the echo or setup record (first, when there), the pass headers or
// records (in pass order) and the results. The output may stop anywhere
// between lines, as a stopped or resumed run leaves it. Fails naming the
// line that does not read as the program writes it (`name` in messages):
// an unknown line or record (result_formats.h says what a record must
// hold), a result whose plan does not read, or whose pass is not the one
// it stands in.
Status ReadRecordedRun(FILE* in, const std::string& name, RecordedRun_t* run);

#endif  // THISTLE_VIEW_RESULTS_FILE_H_
