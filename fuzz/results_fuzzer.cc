// libFuzzer target for the reader of a search's output (--report): any
// byte string is a results file.
//
// Checked for every input: ReadRecordedRun either refuses it with a message
// that names a line of the input, or reads results that hold together:
// each on a line of the input, in order, in a pass that exists, with a
// pattern of seven letters.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "search/settings.h"
#include "view/results_file.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  fprintf(stderr, "results_fuzzer: %s\n", what);
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "r");
  if (in == nullptr) return 0;  // fmemopen refuses an empty buffer
  RecordedRun_t run;
  const Status status = ReadRecordedRun(in, "fuzz", &run);
  fclose(in);
  if (!status.ok()) {
    if (status.message().rfind("results file 'fuzz' line ", 0) != 0) {
      Fail("a refusal that names no line");
    }
    return 0;
  }
  int last = 0;
  for (const RecordedResult_t& r : run.results) {
    if (r.line <= last || r.line > run.lines)
      Fail("a result outside the lines read, or out of order");
    if (r.pass < 1 || r.pass > kPassCount) Fail("a result in no pass");
    if (r.pattern.size() != 14) Fail("a pattern that is not seven letters");
    last = r.line;
  }
  if (run.setup.line != 0 && run.setup.voids.size() != kSwitchLines)
    Fail("a setup without its switches");
  return 0;
}
