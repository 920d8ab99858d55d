#ifndef THISTLE_VIEW_RESULTS_FILE_H_
#define THISTLE_VIEW_RESULTS_FILE_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/status.h"
#include "plan/sun_levels.h"
#include "view/result_formats.h"

namespace thistle {

// What a search's output holds, complete or cut short, each result once.
struct RecordedRun_t {
  bool jsonl = false;  // JSON Lines, else text
  RecordedSetup_t setup;
  int64_t lines = 0;                      // lines read
  bool pass_begun[kPassCount] = {};       // the pass's header or record was met
  std::vector<RecordedResult_t> results;  // in output order, at most one per key
  // Lines that repeat an earlier result exactly, or the header of the pass
  // they stand in, each kept once; the line of the first of them (0: none).
  int64_t repeats = 0;
  int64_t first_repeat = 0;
};

// Reads a search's output from `in`, text or JSON Lines as its first line
// says: the echo or setup record (first, when there), the pass headers or
// records (in pass order) and the results. The output may stop anywhere
// between lines, as a stopped run leaves it, and may repeat lines, as a run
// resumed to standard output writes again the lines after its last
// checkpoint: a line that repeats an earlier result (same pass, key,
// pattern and plan, and what JSON Lines adds) or the header of the current
// pass is counted in `repeats` and kept once. Memory stays bounded whatever
// the input's size: one entry per result key at most. Fails naming the
// first line that does not read as the program writes it (`name` in
// messages): an unknown line or record, a result whose plan does not read,
// that has no steps, whose pass is not the one it stands in, whose key is
// outside 0..381 or comes back with another pattern or plan, or whose
// evaluation count does not rise within its pass; and fails on an input
// with neither a result nor a setup.
Status ReadRecordedRun(FILE* in, const std::string& name, RecordedRun_t* run);

}  // namespace thistle

#endif  // THISTLE_VIEW_RESULTS_FILE_H_
