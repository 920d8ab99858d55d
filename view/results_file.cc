/*
 * Rebuilds a search's setup, passes and results from its printed output, one line at a time.
 * ReadRecordedRun takes the format from the first line and hands each line to ReadTextLine or
 * ReadJsonLine. Both lead to the same BeginPass and AddResult, so the two formats obey one set of
 * pass rules. What carries over between lines is a Place_t: the run being filled and the pass
 * reached. The first line that fails ends the reading, and its message gets the file name and line
 * number in front.
 */
#include "view/results_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "base/message_text.h"
#include "model/tick_rules.h"
#include "plan/sun_levels.h"
#include "search/settings.h"
#include "view/level_names.h"
#include "view/plan_parse.h"

namespace {

using Json = nlohmann::json;

// No line the program writes comes near this; a longer one is not its output.
constexpr size_t kLongestLine = 1 << 16;

// The pass numbered by its header or record name, 0 when none.
int PassNamed(const std::string& name) {
  for (int p = 1; p <= kPassCount; ++p) {
    if (name == Pass(p).name) return p;
  }
  return 0;
}

// Reads a decimal int32 (optional '-') at text[*at].
bool ReadInt(const std::string& text, size_t* at, int32_t* value) {
  size_t i = *at;
  if (i < text.size() && text[i] == '-') ++i;
  const size_t digits = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - digits < 11) ++i;
  if (i == digits) return false;
  errno = 0;
  // The scan has already found a digit after the optional '-', so strtoll cannot skip blanks or
  // take a '+' here. A value such as 2147483648 fits long long and is refused by the range test.
  const long long v = strtoll(text.c_str() + *at, nullptr, 10);
  if (errno != 0 || v < INT32_MIN || v > INT32_MAX) return false;
  *value = static_cast<int32_t>(v);
  *at = i;
  return true;
}

// Takes `word` if it stands at text[*at] and moves *at past it, else leaves *at alone. *at may
// equal text.size(), but beyond that compare would throw.
bool ReadWord(const std::string& text, size_t* at, const char* word) {
  const size_t n = strlen(word);
  if (text.compare(*at, n, word) != 0) return false;
  *at += n;
  return true;
}

// "Voids:V,V,...V, roughness:R, length:L", as the program echoes a setup.
bool ReadEcho(const std::string& text, RecordedSetup_t* setup) {
  size_t at = 0;
  if (!ReadWord(text, &at, "Voids:")) return false;
  setup->voids.assign(kSwitchLines, 0);
  // The comma after the last value is read here too, which is why the next word begins with a
  // blank.
  for (int32_t& v : setup->voids) {
    if (!ReadInt(text, &at, &v) || !ReadWord(text, &at, ",")) return false;
  }
  return ReadWord(text, &at, " roughness:") && ReadInt(text, &at, &setup->roughness) &&
         ReadWord(text, &at, ", length:") && ReadInt(text, &at, &setup->length) &&
         at == text.size();
}

// The reader's place in the output: what may come next.
struct Place_t {
  RecordedRun_t* run;
  // AddResult sets it too, from a result met before any header; run->pass_begun tells the two
  // cases apart.
  int pass = 0;  // the pass whose header was the last met; 0 before any
};

// A pass begins: passes come in order, each once.
Status BeginPass(int pass, Place_t* place) {
  // An equal pass that has not begun was named by a result, not by a header. This test must come
  // first, or the next one would report the header as beginning twice.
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

// A result read from a line: its plan read like --show's, in its pass.
Status AddResult(const std::string& pattern, const std::string& plan, int line, Place_t* place,
                 RecordedResult_t* result) {
  // Joining the parts again lets text and JSON results share one parser. The plan of a text line
  // still has its own leading blanks, so the gap can be wider than three.
  ShownPlan_t shown;
  Status status = ParseShownPlan(pattern + "   " + plan, &shown);
  if (!status.ok()) return status;
  if (shown.pattern.empty()) return Status::Error("a result without its level pattern");
  // A run resumed to standard output may start without its pass header;
  // step 0's sun level names the pass then, and a header may only follow
  // for a later pass.
  if (place->pass != 0 && shown.pass != place->pass) {
    return Status::Error("a result of pass '" + std::string(Pass(shown.pass).name) + "' in pass '" +
                         Pass(place->pass).name + "'");
  }
  // If the first result is of pass 2 and has no header, this goes from 0 to 2, and a later result
  // or header of pass 1 then fails.
  place->pass = shown.pass;
  result->line = line;
  result->pass = shown.pass;
  result->pattern = shown.pattern;
  result->plan = shown.plan;
  return Status::Ok();
}

// Sorts a line by its look: "Voids:" in front is the echo, ':' at the end a pass header, and the
// rest must read as a result. A bare "Voids:" fits both of the first two, so the echo test goes
// first.
Status ReadTextLine(const std::string& text, int line, Place_t* place) {
  RecordedRun_t* run = place->run;
  if (text.rfind("Voids:", 0) == 0) {
    if (line != 1) return Status::Error("a setup echo after the first line");
    if (!ReadEcho(text, &run->setup)) return Status::Error("a setup echo that does not read");
    run->setup.line = line;
    run->setup.echo = text;
    return Status::Ok();
  }
  if (!text.empty() && text.back() == ':') {
    const int pass = PassNamed(text.substr(0, text.size() - 1));
    if (pass == 0) return Status::Error("unknown pass header '" + QuotedText(text) + "'");
    return BeginPass(pass, place);
  }
  // "PATTERN   LISTING  ": the pattern is the first word.
  const size_t blank = text.find(' ');
  RecordedResult_t result;
  // Without a blank the whole line is the pattern and the plan is empty; substr(npos) would throw,
  // hence the test.
  Status status = AddResult(text.substr(0, blank),
                            blank == std::string::npos ? "" : text.substr(blank), line, place,
                            &result);
  if (!status.ok()) return status;
  run->results.push_back(result);
  return Status::Ok();
}

// The string member `key` of `j`, or fails.
Status StringField(const Json& j, const char* key, std::string* value) {
  const auto it = j.find(key);
  if (it == j.end() || !it->is_string()) {
    return Status::Error(std::string("no string \"") + key + "\"");
  }
  *value = it->get<std::string>();
  return Status::Ok();
}

Status IntField(const Json& j, const char* key, int32_t* value) {
  const auto it = j.find(key);
  if (it == j.end() || !it->is_number_integer() || *it < INT32_MIN || *it > INT32_MAX) {
    return Status::Error(std::string("no 32-bit integer \"") + key + "\"");
  }
  *value = it->get<int32_t>();
  return Status::Ok();
}

// Fills `setup` in place, so a failure can leave it partly filled. The echo stays empty for JSON
// Lines.
Status ReadSetupRecord(const Json& j, RecordedSetup_t* setup) {
  const auto voids = j.find("voids");
  if (voids == j.end() || !voids->is_array() || voids->size() != kSwitchLines) {
    return Status::Error("a setup record without its 21 \"voids\"");
  }
  setup->voids.clear();
  for (const Json& v : *voids) {
    if (!v.is_number_integer() || v < INT32_MIN || v > INT32_MAX) {
      return Status::Error("a setup record whose \"voids\" are not 32-bit integers");
    }
    setup->voids.push_back(v.get<int32_t>());
  }
  Status status = IntField(j, "roughness", &setup->roughness);
  if (status.ok()) status = IntField(j, "length", &setup->length);
  return status;
}

Status ReadResultRecord(const Json& j, int line, Place_t* place, RecordedResult_t* result) {
  std::string pass_name, pattern, plan;
  Status status = StringField(j, "pass", &pass_name);
  if (status.ok()) status = StringField(j, "pattern", &pattern);
  if (status.ok()) status = StringField(j, "plan", &plan);
  if (!status.ok()) return status;
  const int pass = PassNamed(pass_name);
  if (pass == 0) return Status::Error("unknown pass '" + QuotedText(pass_name) + "'");
  status = AddResult(pattern, plan, line, place, result);
  if (!status.ok()) return status;
  // AddResult takes the pass from the plan, so the record's own "pass" serves as a cross-check.
  // Without it, a contradictory record would be filed under the plan's pass.
  if (result->pass != pass) {
    return Status::Error("a plan of pass '" + std::string(Pass(result->pass).name) +
                         "' in a result of pass '" + pass_name + "'");
  }
  const auto evaluation = j.find("evaluation");
  if (evaluation != j.end()) {
    // The parser stores an integer without a minus sign as unsigned, so 0 passes while -1 and 1.5
    // fail. When the member is absent, the count keeps its 0.
    if (!evaluation->is_number_unsigned()) return Status::Error("an \"evaluation\" below 0");
    result->evaluation = evaluation->get<uint64_t>();
  }
  const auto levels = j.find("levels");
  if (levels != j.end()) {
    if (!levels->is_object()) return Status::Error("\"levels\" that are not an object");
    // The values from kA to kT must be seven in a row, since l - kA indexes the seven levels. One
    // missing level fails the record, so has_levels means that all were read.
    for (int l = kA; l <= kT; ++l) {
      const auto it = levels->find(kLevelNames[l]);
      if (it == levels->end() || !it->is_number()) {
        return Status::Error(std::string("no level \"") + kLevelNames[l] + "\"");
      }
      result->levels[l - kA] = static_cast<float>(it->get<double>());
    }
    result->has_levels = true;
  }
  return Status::Ok();
}

Status ReadJsonLine(const std::string& text, int line, Place_t* place) {
  RecordedRun_t* run = place->run;
  // With exceptions turned off, bad text gives a discarded value, and malformed JSON fails through
  // Status like the rest.
  const Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return Status::Error("not a JSON object");
  std::string type;
  Status status = StringField(j, "type", &type);
  if (!status.ok()) return status;
  if (type == "setup") {
    if (line != 1) return Status::Error("a setup record after the first line");
    run->setup.line = line;
    return ReadSetupRecord(j, &run->setup);
  }
  if (type == "pass") {
    std::string name;
    status = StringField(j, "pass", &name);
    if (!status.ok()) return status;
    const int pass = PassNamed(name);
    if (pass == 0) return Status::Error("unknown pass '" + QuotedText(name) + "'");
    return BeginPass(pass, place);
  }
  if (type == "result") {
    RecordedResult_t result;
    status = ReadResultRecord(j, line, place, &result);
    if (status.ok()) run->results.push_back(result);
    return status;
  }
  return Status::Error("a record of type '" + QuotedText(type) + "', not one a search writes");
}

}  // namespace

Status ReadRecordedRun(FILE* in, const std::string& name, RecordedRun_t* run) {
  *run = RecordedRun_t();
  Place_t place{run};
  std::string text;
  for (int line = 1;; ++line) {
    // 1. One line, without its line break (and a CR before it).
    text.clear();
    int c;
    while ((c = getc(in)) != EOF && c != '\n') {
      // Keeps a file without line breaks from filling memory. The size test below refuses 65536
      // characters, so the longest line that passes has 65535, a CR included.
      if (text.size() == kLongestLine) break;
      text += static_cast<char>(c);
    }
    // getc returns EOF for a read error as well, which would otherwise pass for the normal end of
    // the output.
    if (ferror(in)) {
      return Status::Error("cannot read results file '" + name + "': " + strerror(errno));
    }
    // The file ended right after a line break, or was empty, which gives a run with 0 lines and no
    // error. A blank line that has its own line break still fails below.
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
