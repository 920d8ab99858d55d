#include "view/results_file.h"

#include <cerrno>
#include <cstring>

#include "base/message_text.h"
#include "model/thistle_state.h"
#include "plan/sun_levels.h"

namespace {

// No line the program writes comes near this; a longer one is not its output.
constexpr size_t kLongestLine = 1 << 16;

// The reader's place in the output: what may come next.
struct Place_t {
  RecordedRun_t* run;
  int pass = 0;  // the pass whose header was the last met; 0 before any
};

// A pass begins: passes come in order, each once.
Status BeginPass(int pass, int64_t, Place_t* place) {
  if (pass == place->pass && !place->run->pass_begun[pass - 1]) {
    return Status::Error(std::string("the header of pass '") + Pass(pass).name +
                         "' after results of the pass");
  }
  if (pass <= place->pass) {
    return Status::Error(std::string("pass '") + Pass(pass).name +
                         (pass == place->pass ? "' begins twice" : "' after a later pass"));
  }
  place->pass = pass;
  place->run->pass_begun[pass - 1] = true;
  return Status::Ok();
}

// A result read from line `line`, in its pass.
Status AddResult(RecordedResult_t result, int64_t line, Place_t* place) {
  // A run resumed to standard output may start without its pass header;
  // step 0's sun level names the pass then, and a header may only follow
  // for a later pass.
  if (place->pass != 0 && result.pass != place->pass) {
    return Status::Error("a result of pass '" + std::string(Pass(result.pass).name) +
                         "' in pass '" + Pass(place->pass).name + "'");
  }
  place->pass = result.pass;
  result.line = line;
  place->run->results.push_back(std::move(result));
  return Status::Ok();
}

Status ReadTextLine(const std::string& text, int64_t line, Place_t* place) {
  RecordedRun_t* run = place->run;
  if (text.rfind("Voids:", 0) == 0) {
    if (line != 1) return Status::Error("a setup echo after the first line");
    if (!ReadSetupLine(text, &run->setup)) return Status::Error("a setup echo that does not read");
    run->setup.line = line;
    run->setup.echo = text;
    return Status::Ok();
  }
  if (!text.empty() && text.back() == ':') {
    const int pass = PassOfHeader(text);
    if (pass == 0) return Status::Error("unknown pass header '" + QuotedText(text) + "'");
    return BeginPass(pass, line, place);
  }
  RecordedResult_t result;
  Status status = ReadResultLine(text, &result);
  if (!status.ok()) return status;
  return AddResult(std::move(result), line, place);
}

Status ReadJsonLine(const std::string& text, int64_t line, Place_t* place) {
  RecordedRun_t* run = place->run;
  RecordedLine_t record;
  Status status = ReadRecord(text, &record);
  if (!status.ok()) return status;
  switch (record.type) {
    case RecordedLine_t::kSetup:
      if (line != 1) return Status::Error("a setup record after the first line");
      run->setup = record.setup;
      run->setup.line = line;
      return Status::Ok();
    case RecordedLine_t::kPass: return BeginPass(record.pass, line, place);
    case RecordedLine_t::kResult: return AddResult(std::move(record.result), line, place);
  }
  return Status::Ok();
}

}  // namespace

Status ReadRecordedRun(FILE* in, const std::string& name, RecordedRun_t* run) {
  *run = RecordedRun_t();
  Place_t place{run};
  std::string text;
  for (int64_t line = 1;; ++line) {
    // 1. One line, without its line break (and a CR before it).
    text.clear();
    int c;
    while ((c = getc(in)) != EOF && c != '\n') {
      if (text.size() == kLongestLine) break;
      text += static_cast<char>(c);
    }
    if (ferror(in)) {
      return Status::Error("cannot read results file '" + name + "': " + strerror(errno));
    }
    if (c == EOF && text.empty()) break;
    const std::string where = "results file '" + name + "' line " + std::to_string(line) + ": ";
    if (text.size() == kLongestLine) return Status::Error(where + "a line too long to be a result");
    if (!text.empty() && text.back() == '\r') text.pop_back();
    run->lines = line;

    // 2. The format is the first line's.
    if (line == 1) run->jsonl = !text.empty() && text[0] == '{';
    const Status status = text.empty() ? Status::Error("an empty line")
                          : run->jsonl ? ReadJsonLine(text, line, &place)
                                       : ReadTextLine(text, line, &place);
    if (!status.ok()) return Status::Error(where + status.message());
    if (c == EOF) break;
  }
  return Status::Ok();
}
