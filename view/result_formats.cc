/*
 * Turns a search's setup, passes and results into text lines or JSON Lines, and reads both back.
 * Setup, pass and result records are each driven by one table of fields: Write walks the rows to
 * build the line, and Read walks the same rows, then formats what it read and compares that with
 * the input. The "plan" row of a result goes through ReadResultLine, so a plan is parsed the same
 * way in both formats. Step records are built by hand in StepRecord and have no reader here. The
 * sinks at the end send passes and results to a stream in one format or the other.
 */
#include "view/result_formats.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "base/message_text.h"
#include "model/tick_rules.h"
#include "search/settings.h"
#include "view/level_names.h"
#include "view/plan_parse.h"

namespace thistle {

namespace {

// Keys in the order they are written, "type" first; read back in the order
// they stand, so that a record formats back to its own line.
using Json = nlohmann::ordered_json;

// What `write(FILE*)` writes, as a string.
template <typename Fn>
std::string Written(Fn write) {
  char* buffer = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&buffer, &size);
  // With no stream the result is an empty string, which a caller cannot tell from a `write` that
  // wrote nothing.
  if (f == nullptr) return std::string();
  write(f);
  // The buffer and its size are final once the stream is closed, so the text is copied after this;
  // the buffer is then ours to free.
  fclose(f);
  std::string text(buffer, size);
  free(buffer);
  return text;
}

// Takes off spaces and line breaks at the end; other white space stays, and text made up of these
// two alone comes back empty.
std::string TrimRight(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.pop_back();
  return text;
}

// The result key of a level pattern, as Cthistle_state::Value folds the
// codes of its symbols.
int KeyOfPattern(const std::string& pattern) {
  // Doubles the key and adds 3 for '+', 2 for '~' and 0 for any other symbol. "A~B+C-F+N-P-T-"
  // goes 2, 7, 14, 31, 62, 124, 248; seven '+' give the top key, 381. Patterns can share a key:
  // "A+B-" and "A~B~" both begin with 6.
  int key = 0;
  for (int i = 0; i < kOutputCount; ++i) {
    // Letters stand at even places and symbols at odd ones, so the pattern must hold at least 2 *
    // kOutputCount characters.
    const char symbol = pattern[2 * static_cast<size_t>(i) + 1];
    key = 2 * key + (symbol == '+' ? 3 : symbol == '~' ? 2 : 0);
  }
  return key;
}

// Reads a decimal int32 (optional '-') at text[*at].
bool ReadInt(const std::string& text, size_t* at, int32_t* value) {
  size_t i = *at;
  if (i < text.size() && text[i] == '-') ++i;
  // Where the digits begin, after any '-': a lone '-' or no digit at all leaves i here and fails.
  // A leading '+' or blank, which strtoll would take, is refused the same way.
  const size_t digits = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - digits < 11) ++i;
  if (i == digits) return false;
  // strtoll reports overflow through errno and does not clear it on success, so an old value would
  // look like a failure. On failure neither *at nor *value changes.
  errno = 0;
  const long long v = strtoll(text.c_str() + *at, nullptr, 10);
  if (errno != 0 || v < INT32_MIN || v > INT32_MAX) return false;
  *value = static_cast<int32_t>(v);
  *at = i;
  return true;
}

bool ReadWord(const std::string& text, size_t* at, const char* word) {
  const size_t n = strlen(word);
  // compare throws when *at lies beyond the end; *at moves only over text already matched, so it
  // is at most the size, where a non-empty word simply fails to match.
  if (text.compare(*at, n, word) != 0) return false;
  *at += n;
  return true;
}

// ---- The records' fields ----------------------------------------------------

// One field of a record of type R: its key, how it is written (a null value
// leaves an optional field out) and how it is read back (the field alone:
// checks against fields read before it may come in; later ones come after).
template <typename R>
struct Field_t {
  const char* key;
  bool optional;
  Json (*write)(const R& r);
  // Plain function pointers: lambdas without captures convert to them, so a row can refer only to
  // its arguments.
  Status (*read)(const Json& value, R* r);
};

// A float level as a JSON number: the double of the same value, written
// with as many digits as reading it back exactly takes.
double Number(float level) { return static_cast<double>(level); }

Status Int32(const Json& v, const char* what, int32_t* value) {
  // The library keeps 3.0 as a float, so it is refused here although its value is whole.
  if (!v.is_number_integer() || v < INT32_MIN || v > INT32_MAX) {
    return Status::Error(std::string("no 32-bit integer \"") + what + "\"");
  }
  *value = v.get<int32_t>();
  return Status::Ok();
}

Status String(const Json& v, const char* what, std::string* value) {
  if (!v.is_string()) return Status::Error(std::string("no string \"") + what + "\"");
  *value = v.get<std::string>();
  return Status::Ok();
}

Status PassName(const Json& v, int* pass) {
  std::string name;
  Status status = String(v, "pass", &name);
  if (!status.ok()) return status;
  *pass = PassNamed(name);
  // PassNamed gives 0 for an unknown name, and that 0 is left in *pass along with the error.
  if (*pass == 0) return Status::Error("unknown pass '" + QuotedText(name) + "'");
  return Status::Ok();
}

// Serves both the writer and the check of "steps", so the two cannot drift apart.
Json Steps(const Cgarden_steps& plan, SunLevels_t sun) {
  Json steps = Json::array();
  for (const ListedStep_t& a : plan.Listed(sun)) {
    steps.push_back(Json{{"step", a.step}, {"w", a.w}, {"o", a.o}, {"sun", a.sun}});
  }
  return steps;
}

const Field_t<RecordedSetup_t> kSetupFields[] = {
    {"voids", false, [](const RecordedSetup_t& s) { return Json(s.voids); },
     [](const Json& v, RecordedSetup_t* s) {
       if (!v.is_array() || v.size() != kSwitchLines) {
         return Status::Error("a setup record without its 21 \"voids\"");
       }
       // Values are appended below, so what the setup held before must go first.
       s->voids.clear();
       for (const Json& x : v) {
         int32_t n = 0;
         if (!Int32(x, "voids", &n).ok()) {
           return Status::Error("a setup record whose \"voids\" are not 32-bit integers");
         }
         s->voids.push_back(n);
       }
       return Status::Ok();
     }},
    {"roughness", false, [](const RecordedSetup_t& s) { return Json(s.roughness); },
     [](const Json& v, RecordedSetup_t* s) { return Int32(v, "roughness", &s->roughness); }},
    {"length", false, [](const RecordedSetup_t& s) { return Json(s.length); },
     [](const Json& v, RecordedSetup_t* s) { return Int32(v, "length", &s->length); }},
};

// The record is the pass number itself, so PassName fits as the reader without a lambda around it.
const Field_t<int> kPassFields[] = {
    {"pass", false, [](const int& pass) { return Json(Pass(pass).name); }, PassName},
};

// The order of the rows is both the order in the line and the order of reading. "plan" needs the
// pass and pattern read before it; "key", "levels" and "steps" are checked against what "plan" has
// filled in. Moving a row up past one it depends on would check against defaults.
const Field_t<RecordedResult_t> kResultFields[] = {
    {"pass", false, [](const RecordedResult_t& r) { return Json(Pass(r.pass).name); },
     [](const Json& v, RecordedResult_t* r) { return PassName(v, &r->pass); }},
    {"pattern", false, [](const RecordedResult_t& r) { return Json(r.pattern); },
     [](const Json& v, RecordedResult_t* r) { return String(v, "pattern", &r->pattern); }},
    // The listing, read like --show's: its step 0 must name the pass read.
    {"plan", false,
     [](const RecordedResult_t& r) { return Json(ListingText(r.plan, Pass(r.pass).sun())); },
     [](const Json& v, RecordedResult_t* r) {
       std::string plan;
       Status status = String(v, "plan", &plan);
       if (!status.ok()) return status;
       // ReadResultLine overwrites r->pass with the pass the plan names, so the one from the
       // "pass" field is kept for the comparison.
       const int pass = r->pass;
       // Pattern and listing are joined into a result line as the text output has it; this also
       // sets r->key from the pattern.
       status = ReadResultLine(r->pattern + "   " + plan, r);
       if (status.ok() && r->pass != pass) {
         status = Status::Error("a plan of pass '" + std::string(Pass(r->pass).name) +
                                "' in a result of pass '" + Pass(pass).name + "'");
       }
       return status;
     }},
    // Cthistle_state::Value, the pattern's.
    {"key", false, [](const RecordedResult_t& r) { return Json(r.key); },
     [](const Json& v, RecordedResult_t* r) {
       if (!v.is_number_integer() || v < 0 || v >= kResultKeyCount) {
         return Status::Error("a result key outside 0.." + std::to_string(kResultKeyCount - 1));
       }
       // r->key was already worked out from the pattern while "plan" was read, so the field is
       // compared and not stored. The range check before it makes sure the value fits an int.
       if (v.get<int>() != r->key) {
         return Status::Error("key " + std::to_string(v.get<int>()) + " is not the key of " +
                              r->pattern + " (" + std::to_string(r->key) + ")");
       }
       return Status::Ok();
     }},
    // The seven output levels at the end of the season.
    {"levels", false,
     [](const RecordedResult_t& r) {
       Json levels = Json::object();
       // Levels kA to kT are stored from 0 up, hence l - kA.
       for (int l = kA; l <= kT; ++l) levels[kLevelNames[l]] = Number(r.levels[l - kA]);
       return levels;
     },
     [](const Json& v, RecordedResult_t* r) {
       if (!v.is_object()) return Status::Error("\"levels\" that are not an object");
       for (int l = kA; l <= kT; ++l) {
         const auto it = v.find(kLevelNames[l]);
         if (it == v.end() || !it->is_number()) {
           return Status::Error(std::string("no level \"") + kLevelNames[l] + "\"");
         }
         // The writer gave the double of a float, so narrowing returns that very float. A number
         // that has to be rounded here writes back differently and is refused by the last check in
         // Read.
         r->levels[l - kA] = static_cast<float>(it->get<double>());
       }
       r->has_levels = true;
       // The pattern is what Print makes of these levels.
       Cthistle_state plant;
       for (int l = kA; l <= kT; ++l) plant.*g_level_field[l] = r->levels[l - kA];
       if (PatternText(plant) != r->pattern) {
         return Status::Error("levels that make " + PatternText(plant) + ", not " + r->pattern);
       }
       return Status::Ok();
     }},
    // The plan's acting steps, as the listing shows them.
    {"steps", false, [](const RecordedResult_t& r) { return Steps(r.plan, Pass(r.pass).sun()); },
     [](const Json& v, RecordedResult_t* r) {
       if (!v.is_array() || v.empty()) return Status::Error("a result with no steps");
       // Nothing is stored: the steps follow from the plan, so they are built again and compared
       // whole.
       if (v != Steps(r->plan, Pass(r->pass).sun())) {
         return Status::Error("\"steps\" that are not the steps of its plan");
       }
       return Status::Ok();
     }},
    // 1-based count of evaluations in the pass; left out when not known.
    {"evaluation", true,
     [](const RecordedResult_t& r) { return r.evaluation > 0 ? Json(r.evaluation) : Json(); },
     [](const Json& v, RecordedResult_t* r) {
       // The parser marks whole numbers without a minus sign as unsigned, so negatives and
       // fractions fail here. 0 is refused because the writer leaves the field out in that case.
       if (!v.is_number_unsigned() || v == 0) {
         return Status::Error("an \"evaluation\" that is not a count from 1");
       }
       r->evaluation = v.get<uint64_t>();
       return Status::Ok();
     }},
};

// The record of type `type` that holds `r`, as one line.
template <typename R, size_t N>
std::string Write(const char* type, const Field_t<R> (&fields)[N], const R& r) {
  Json j{{"type", type}};
  for (const Field_t<R>& f : fields) {
    Json value = f.write(r);
    // Null is how a writer says that its field is absent; "evaluation" does so for a count of 0.
    if (!value.is_null()) j[f.key] = std::move(value);
  }
  return j.dump();
}

// Reads the fields of `j` into `r`; the record must format back to `text`.
template <typename R, size_t N>
Status Read(const Json& j, const std::string& text, const char* type, const Field_t<R> (&fields)[N],
            R* r) {
  // Goes by the table's order, not the line's, so that checks between fields find the earlier ones
  // in place. An absent optional field keeps the value `r` came with, and an error leaves `r`
  // partly filled.
  for (const Field_t<R>& f : fields) {
    const auto it = j.find(f.key);
    if (it == j.end()) {
      if (f.optional) continue;
      return Status::Error(std::string("a ") + type + " record without \"" + f.key + "\"");
    }
    Status status = f.read(*it, r);
    if (!status.ok()) return status;
  }
  // Anything the fields do not spell out in one way (another order, an
  // unknown member, a number written otherwise) would not come back the same.
  if (Write(type, fields, *r) != text) {
    return Status::Error(std::string("a ") + type + " record not as the program writes it");
  }
  return Status::Ok();
}

}  // namespace

// The line number is not compared, so the same result found at two places in a file counts as the
// same.
bool RecordedResult_t::SameAs(const RecordedResult_t& o) const {
  if (pass != o.pass || pattern != o.pattern || key != o.key || evaluation != o.evaluation ||
      has_levels != o.has_levels) {
    return false;
  }
  // The plan's steps run from 0 to kSeasonSteps inclusive.
  for (int i = 0; i <= kSeasonSteps; ++i) {
    const GardenPlanStep_t &a = plan.step[i], &b = o.plan.step[i];
    if (a.w != b.w || a.o != b.o || a.s != b.s) return false;
  }
  // Levels bit for bit: a repeat is the very line again.
  for (int l = 0; l < kOutputCount; ++l) {
    uint32_t a, b;
    // == would take 0.0 and -0.0 for equal, though they are written differently.
    memcpy(&a, &levels[l], sizeof a);
    memcpy(&b, &o.levels[l], sizeof b);
    if (a != b) return false;
  }
  return true;
}

// Passes count from 1, which leaves 0 free to mean none; the name must match exactly.
int PassNamed(const std::string& name) {
  for (int p = 1; p <= kPassCount; ++p) {
    if (name == Pass(p).name) return p;
  }
  return 0;
}

// ---- Text ----------------------------------------------------------------

void PrintSetupLine(const std::vector<int32_t>& voids, int32_t roughness, int32_t length,
                    FILE* out) {
  fputs("Voids:", out);
  // A comma follows the last value too, and ReadSetupLine expects one after each value.
  for (int32_t v : voids) fprintf(out, "%d,", v);
  fprintf(out, " roughness:%d", roughness);
  fprintf(out, ", length:%d\n", length);
  fflush(out);
}

bool ReadSetupLine(const std::string& text, RecordedSetup_t* setup) {
  size_t at = 0;
  if (!ReadWord(text, &at, "Voids:")) return false;
  // Fixes how many values are read: with one too few the loop fails, with one too many the match
  // of " roughness:" does. A failed read leaves the setup partly overwritten.
  setup->voids.assign(kSwitchLines, 0);
  for (int32_t& v : setup->voids) {
    if (!ReadInt(text, &at, &v) || !ReadWord(text, &at, ",")) return false;
  }
  // && runs left to right, and each part moves `at` on for the next. The final test refuses
  // anything after the length.
  return ReadWord(text, &at, " roughness:") && ReadInt(text, &at, &setup->roughness) &&
         ReadWord(text, &at, ", length:") && ReadInt(text, &at, &setup->length) &&
         at == text.size();
}

void PrintPassHeader(int pass, FILE* out) {
  fprintf(out, "%s:\n", Pass(pass).name);
  fflush(out);
}

int PassOfHeader(const std::string& text) {
  // back() on an empty string is undefined, so emptiness is tested first.
  if (text.empty() || text.back() != ':') return 0;
  return PassNamed(text.substr(0, text.size() - 1));
}

void PrintResultLine(const Cthistle_state& plant, const Cgarden_steps& plan, SunLevels_t sun,
                     FILE* out) {
  plant.Print(out);
  fputc(' ', out);
  plan.Print(sun, out);
  fputc('\n', out);
  fflush(out);
}

std::string PatternText(const Cthistle_state& plant) {
  return TrimRight(Written([&plant](FILE* f) { plant.Print(f); }));
}

std::string ListingText(const Cgarden_steps& plan, SunLevels_t sun) {
  return TrimRight(Written([&](FILE* f) { plan.Print(sun, f); }));
}

std::string ResultLineText(const Cthistle_state& plant, const Cgarden_steps& plan,
                           SunLevels_t sun) {
  // Goes through PrintResultLine, so the text cannot differ from what the search prints.
  return Written([&](FILE* f) { PrintResultLine(plant, plan, sun, f); });
}

Status ReadResultLine(const std::string& text, RecordedResult_t* result) {
  ShownPlan_t shown;
  Status status = ParseShownPlan(text, &shown);
  if (!status.ok()) return status;
  // KeyOfPattern indexes into the pattern, so an empty one must be turned away before it.
  if (shown.pattern.empty()) return Status::Error("a result without its level pattern");
  result->pass = shown.pass;
  result->pattern = shown.pattern;
  result->plan = shown.plan;
  // Line, evaluation and levels are left alone, as the "plan" field calls this in the middle of
  // filling a record.
  result->key = KeyOfPattern(shown.pattern);
  return Status::Ok();
}

// ---- JSON Lines ------------------------------------------------------------

std::string SetupRecord(const std::vector<int32_t>& voids, int32_t roughness, int32_t length) {
  RecordedSetup_t setup;
  setup.voids = voids;
  setup.roughness = roughness;
  setup.length = length;
  return Write("setup", kSetupFields, setup);
}

std::string PassRecord(int pass) { return Write("pass", kPassFields, pass); }

std::string ResultRecord(int pass, const Cthistle_state& plant, const Cgarden_steps& plan,
                         uint64_t evaluation) {
  RecordedResult_t r;
  r.pass = pass;
  r.pattern = PatternText(plant);
  r.plan = plan;
  // The reader works the key out from the pattern instead, so Value and KeyOfPattern must agree or
  // the record will not read back.
  r.key = plant.Value();
  r.evaluation = evaluation;
  r.has_levels = true;
  for (int l = kA; l <= kT; ++l) r.levels[l - kA] = plant.*g_level_field[l];
  return Write("result", kResultFields, r);
}

// `step` indexes both the plan and the states after each step without a check, so the caller must
// pass one the trace holds. ReadRecord refuses this type.
std::string StepRecord(const SeasonTrace_t& trace, int step) {
  const GardenPlanStep_t& r = trace.plan.step[step];
  const Cthistle_state& plant = trace.after[step];
  Json levels = Json::object();
  // Covers all kLevelCount levels, where a result record has just the outputs.
  for (int l = 0; l < kLevelCount; ++l) levels[kLevelNames[l]] = Number(plant.*g_level_field[l]);
  return Json{{"type", "step"},
              {"step", step},
              {"w", r.w},
              {"o", r.o},
              {"toggle", r.s},
              {"levels", levels},
              {"died", step == trace.death_step}}
      .dump();
}

// The record must hold no line break of its own, or it would read back as two lines.
void WriteRecord(const std::string& record, FILE* out) {
  fputs(record.c_str(), out);
  fputc('\n', out);
  fflush(out);
}

Status ReadRecord(const std::string& text, RecordedLine_t* line) {
  *line = RecordedLine_t();
  // With false as the last argument a syntax error gives a discarded value instead of an
  // exception.
  const Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return Status::Error("not a JSON object");
  std::string type;
  const auto it = j.find("type");
  Status status = it == j.end() ? Status::Error("no string \"type\"") : String(*it, "type", &type);
  if (!status.ok()) return status;
  if (type == "setup") {
    line->type = RecordedLine_t::kSetup;
    // The original text goes along because Read compares it with the record written again.
    return Read(j, text, "setup", kSetupFields, &line->setup);
  }
  if (type == "pass") {
    line->type = RecordedLine_t::kPass;
    return Read(j, text, "pass", kPassFields, &line->pass);
  }
  if (type == "result") {
    line->type = RecordedLine_t::kResult;
    return Read(j, text, "result", kResultFields, &line->result);
  }
  return Status::Error("a record of type '" + QuotedText(type) + "', not one a search writes");
}

// ---- Sinks -------------------------------------------------------------------

Status StreamSink::Flush() {
  // The writers above ignore the results of their stdio calls, so an earlier failure shows up here
  // through the stream's error flag.
  if (fflush(out_) != 0 || ferror(out_)) {
    return Status::Error(std::string("cannot write results: ") + strerror(errno));
  }
  return Status::Ok();
}

void TextSink::BeginPass(int pass) { PrintPassHeader(pass, out_); }

void TextSink::Result(const Cthistle_state& plant, const Cgarden_steps& plan, SunLevels_t sun,
                      const SearchState_t&) {
  PrintResultLine(plant, plan, sun, out_);
}

void JsonlSink::BeginPass(int pass) { WriteRecord(PassRecord(pass), out_); }

// The sun levels go unused because the result's fields take them from the pass; the pass and its
// evaluation count come from the search state.
void JsonlSink::Result(const Cthistle_state& plant, const Cgarden_steps& plan, SunLevels_t,
                       const SearchState_t& state) {
  WriteRecord(ResultRecord(state.pass, plant, plan, state.pass_evaluations), out_);
}

}  // namespace thistle
