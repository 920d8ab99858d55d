#include "view/results_file.h"

#include <cerrno>
#include <cstring>

#include "base/message_text.h"
#include "model/thistle_state.h"
#include "plan/sun_levels.h"

namespace thistle {

namespace {

// No line the program writes comes near this; a longer one is not its output.
constexpr size_t kLongestLine = 1 << 16;

// The reader's place in the output: what may come next, and the results
// met so far by key.
struct Place_t {
  RecordedRun_t* run;
  int pass = 0;  // the pass whose header or results were the last met; 0 before any
  int result_of_key[kResultKeyCount];        // index into run->results; -1 none
  RecordedResult_t last_result[kPassCount];  // the last result kept in each pass
  explicit Place_t(RecordedRun_t* r) : run(r) {
    for (int& i : result_of_key) i = -1;
  }
};

// A line kept once: it repeats one met before.
Status Repeat(int64_t line, Place_t* place) {
  RecordedRun_t* run = place->run;
  if (run->repeats == 0) run->first_repeat = line;
  ++run->repeats;
  return Status::Ok();
}

// A pass begins: passes come in order, each once; a header again for the
// pass that is going on is a repeat.
Status BeginPass(int pass, int64_t line, Place_t* place) {
  if (pass == place->pass && place->run->pass_begun[pass - 1]) return Repeat(line, place);
  if (pass == place->pass) {
    return Status::Error(std::string("the header of pass '") + Pass(pass).name +
                         "' after results of the pass");
  }
  if (pass < place->pass) {
    return Status::Error(std::string("pass '") + Pass(pass).name + "' after a later pass");
  }
  place->pass = pass;
  place->run->pass_begun[pass - 1] = true;
  return Status::Ok();
}

// A result read from line `line`: kept, kept once as a repeat, or refused.
Status AddResult(RecordedResult_t result, int64_t line, Place_t* place) {
  RecordedRun_t* run = place->run;
  result.line = line;
  // 1. A key comes once: again only as the very result it was.
  const int seen = place->result_of_key[result.key];
  if (seen >= 0) {
    const RecordedResult_t& first = run->results[seen];
    if (result.SameAs(first)) return Repeat(line, place);
    const bool other = result.pass != first.pass || result.pattern != first.pattern ||
                       ListingText(result.plan, Pass(result.pass).sun()) !=
                           ListingText(first.plan, Pass(first.pass).sun());
    return Status::Error("result key " + std::to_string(result.key) + " of line " +
                         std::to_string(first.line) + " again, with another " +
                         (other ? "pattern or plan" : "evaluation count or levels"));
  }
  // 2. In its pass. A run resumed to standard output may start without its
  //    pass header; step 0's sun level names the pass then, and a header
  //    may only follow for a later pass.
  if (place->pass != 0 && result.pass != place->pass) {
    return Status::Error("a result of pass '" + std::string(Pass(result.pass).name) +
                         "' in pass '" + Pass(place->pass).name + "'");
  }
  place->pass = result.pass;
  // 3. Each evaluation finds one result at most: the counts rise within a
  //    pass and start again with the next.
  const RecordedResult_t& last = place->last_result[result.pass - 1];
  if (result.evaluation != 0 && last.evaluation >= result.evaluation) {
    return Status::Error("evaluation " + std::to_string(result.evaluation) + " after evaluation " +
                         std::to_string(last.evaluation) + " of line " + std::to_string(last.line) +
                         " (the counts rise within a pass)");
  }
  if (result.evaluation != 0) place->last_result[result.pass - 1] = result;
  place->result_of_key[result.key] = static_cast<int>(run->results.size());
  run->results.push_back(std::move(result));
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
  Place_t place(run);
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
  // 3. Something to report: an output holds its setup, or (resumed to
  //    standard output) results.
  if (run->results.empty() && run->setup.line == 0) {
    return Status::Error("results file '" + name + "' holds no result and no setup" +
                         (run->lines == 0 ? " (it is empty)" : ""));
  }
  return Status::Ok();
}

}  // namespace thistle
