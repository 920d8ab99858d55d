// libFuzzer target for the reader of a search's output (--report): any
// byte string is a results file.
//
// Checked for every input: ReadRecordedRun either refuses it with a message
// that names the input (and a line of it, unless the input holds neither a
// result nor a setup), or reads results that hold together: each on a line
// of the input, in order, in a pass that exists, with a pattern of seven
// letters, a key 0..381 held by no other result, a plan that lists step 0,
// evaluation counts that rise within each pass; and JSON Lines records that
// the writer writes back to the very lines read.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "model/thistle_state.h"
#include "model/tick_rules.h"
#include "plan/sun_levels.h"
#include "search/settings.h"
#include "view/result_formats.h"
#include "view/results_file.h"

namespace thistle {

namespace {

[[noreturn]] void Fail(const char* what) {
  fprintf(stderr, "results_fuzzer: %s\n", what);
  abort();
}

int TestOneInput(const uint8_t* data, size_t size) {
  FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "r");
  if (in == nullptr) return 0;  // fmemopen refuses an empty buffer
  RecordedRun_t run;
  const Status status = ReadRecordedRun(in, "fuzz", &run);
  fclose(in);
  if (!status.ok()) {
    if (status.message().rfind("results file 'fuzz' line ", 0) != 0 &&
        status.message().rfind("results file 'fuzz' holds no result and no setup", 0) != 0) {
      Fail("a refusal that names no line");
    }
    return 0;
  }
  if (run.results.empty() && run.setup.line == 0) Fail("neither a result nor a setup");
  if (run.results.size() > static_cast<size_t>(kResultKeyCount)) Fail("more results than keys");
  int64_t last = 0;
  bool keys[kResultKeyCount] = {};
  uint64_t evaluation[kPassCount] = {};
  for (const RecordedResult_t& r : run.results) {
    if (r.line <= last || r.line > run.lines)
      Fail("a result outside the lines read, or out of order");
    if (r.pass < 1 || r.pass > kPassCount) Fail("a result in no pass");
    if (r.pattern.size() != 14) Fail("a pattern that is not seven letters");
    if (r.key < 0 || r.key >= kResultKeyCount || keys[r.key]) Fail("a key outside or taken");
    keys[r.key] = true;
    if (r.plan.Listed(Pass(r.pass).sun()).empty()) Fail("a result with no steps");
    if (r.evaluation != 0 && r.evaluation <= evaluation[r.pass - 1])
      Fail("evaluation counts that do not rise");
    if (r.evaluation != 0) evaluation[r.pass - 1] = r.evaluation;
    if (run.jsonl) {
      // A record read back is written as the very line it came from.
      Cthistle_state plant;
      for (int l = kA; l <= kT; ++l) plant.*g_level_field[l] = r.levels[l - kA];
      RecordedLine_t again;
      if (!ReadRecord(ResultRecord(r.pass, plant, r.plan, r.evaluation), &again).ok() ||
          !again.result.SameAs(r)) {
        Fail("a result record that does not come back the same");
      }
    }
    last = r.line;
  }
  if (run.setup.line != 0 && run.setup.voids.size() != kSwitchLines)
    Fail("a setup without its switches");
  return 0;
}

}  // namespace

}  // namespace thistle

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return thistle::TestOneInput(data, size);
}
