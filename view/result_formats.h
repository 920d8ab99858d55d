#ifndef THISTLE_VIEW_RESULT_FORMATS_H_
#define THISTLE_VIEW_RESULT_FORMATS_H_

// The formats of a search's output, each written and read in this one
// place: the text lines (the setup echo, the pass headers and the result
// line that the state's and the plan's Print members make) and the JSON
// Lines records, each record one table of fields that its writer and its
// reader share (result_formats.cc; a new field is one row). The sinks the
// search writes through are here too, so that a line is put together once.
// The rows of the --report page are the page's own: one table of columns
// in report_page.cc, which the page's script reads by name.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/status.h"
#include "model/thistle_state.h"
#include "plan/garden_steps.h"
#include "plan/sun_levels.h"
#include "search/result_sink.h"
#include "search/search_state.h"
#include "view/season_trace.h"

namespace thistle {

// The setup as a search's output records it: its echo line (text) or its
// setup record (JSON Lines), the values as written in the setup file.
struct RecordedSetup_t {
  int64_t line = 0;            // where it stood; 0 when the output has none
  std::string echo;            // the echo line as read (text output only)
  std::vector<int32_t> voids;  // the 21 rule switches
  int32_t roughness = 0;
  int32_t length = 0;
};

// One result as the output gives it.
struct RecordedResult_t {
  int64_t line = 0;         // 1-based line of the results file
  int pass = 1;             // 1 "No Sun" or 2 "Sun High"
  std::string pattern;      // "A~B+C-F+N-P-T-"
  Cgarden_steps plan;       // every digit parked
  int key = 0;              // the result key of the pattern, 0..kResultKeyCount-1
  uint64_t evaluation = 0;  // JSON Lines: evaluations in the pass so far; 0 none
  bool has_levels = false;  // JSON Lines: the seven output levels A..T
  float levels[7] = {};

  // The same result: pass, pattern, plan and what JSON Lines adds.
  bool SameAs(const RecordedResult_t& o) const;
};

// The pass numbered by its header or record name ("No Sun"), 0 when none.
int PassNamed(const std::string& name);

// ---- Text ----------------------------------------------------------------

// "Voids:V,...,V, roughness:R, length:L" and a line break, then flushes.
void PrintSetupLine(const std::vector<int32_t>& voids, int32_t roughness, int32_t length,
                    FILE* out);
// Reads an echo line (without its line break) into `setup`'s values.
bool ReadSetupLine(const std::string& text, RecordedSetup_t* setup);

// "No Sun:" and a line break, then flushes.
void PrintPassHeader(int pass, FILE* out);
// The pass a header line (without its line break) begins, 0 when it is none.
int PassOfHeader(const std::string& text);

// Writes one result line: the level pattern (Cthistle_state::Print), a
// space, the plan listing with the pass's sun levels (Cgarden_steps::Print)
// and a line break, then flushes.
void PrintResultLine(const Cthistle_state& plant, const Cgarden_steps& plan, SunLevels_t sun,
                     FILE* out);

// The level pattern of `plant` ("A~B+C-F+N-P-T-") and the listing of `plan`
// with the sun levels `sun` ("t0:w2o3s33  t38:w4s99"), without the blanks
// that follow them on a result line.
std::string PatternText(const Cthistle_state& plant);
std::string ListingText(const Cgarden_steps& plan, SunLevels_t sun);

// The result line, exactly as the search prints it, line break included.
std::string ResultLineText(const Cthistle_state& plant, const Cgarden_steps& plan, SunLevels_t sun);

// Reads a result line (without its line break): the pattern, then the plan
// read like --show's; the pass is the plan's, the key the pattern's.
Status ReadResultLine(const std::string& text, RecordedResult_t* result);

// ---- JSON Lines ------------------------------------------------------------
// One object a line, each with a "type" first. Levels are numbers that read
// back to the same float (as double, exactly). The functions return the line
// without its line break.

// {"type":"setup","voids":[21 switches],"roughness":R,"length":L}: the
// setup's values as written in the file.
std::string SetupRecord(const std::vector<int32_t>& voids, int32_t roughness, int32_t length);

// {"type":"pass","pass":"No Sun"}.
std::string PassRecord(int pass);

// {"type":"result","pass","pattern","plan","key","levels":{"A":..},
// "steps":[{"step","w","o","sun"}..],"evaluation"}: one result as the text
// line shows it, the listing with the pass's sun levels; `evaluation` is
// the 1-based count of evaluations in the pass (0 leaves it out).
std::string ResultRecord(int pass, const Cthistle_state& plant, const Cgarden_steps& plan,
                         uint64_t evaluation);

// {"type":"step","step":i,"w","o","sun","levels":{all twelve},"died":bool}:
// step `step` of a traced season (a grown one).
std::string StepRecord(const SeasonTrace_t& trace, int step);

// Writes `record` and a line break, then flushes.
void WriteRecord(const std::string& record, FILE* out);

// A record of a search's JSON Lines output, read back.
struct RecordedLine_t {
  enum Type_t { kSetup, kPass, kResult } type = kResult;
  RecordedSetup_t setup;    // kSetup
  int pass = 0;             // kPass
  RecordedResult_t result;  // kResult
};

// Reads one line of a search's JSON Lines output: a setup, pass or result
// record, field by field, each as the writer above writes it. Fails saying
// what is wrong: not JSON, a type a search does not write, a field missing
// or out of range (a key outside 0..381, a result with no steps), fields
// that do not agree (a key not the pattern's, steps not the plan's), or a
// record that does not format back to the very line read.
Status ReadRecord(const std::string& text, RecordedLine_t* line);

// ---- Sinks -------------------------------------------------------------------

// A sink that writes to a stdio stream: a write has failed when the
// stream's error flag is set.
class StreamSink : public ResultSink {
 public:
  explicit StreamSink(FILE* out) : out_(out) {}
  bool Failed() override { return ferror(out_) != 0; }
  Status Flush() override;

 protected:
  FILE* out_;
};

// The program's text output: a header per pass and one result line per
// result, each line flushed at once.
class TextSink : public StreamSink {
 public:
  explicit TextSink(FILE* out) : StreamSink(out) {}
  void BeginPass(int pass) override;
  void Result(const Cthistle_state& plant, const Cgarden_steps& plan, SunLevels_t sun,
              const SearchState_t& state) override;
};

// The search's output as JSON Lines: a pass record for each pass and a
// result record for each result, each line flushed at once.
class JsonlSink : public StreamSink {
 public:
  explicit JsonlSink(FILE* out) : StreamSink(out) {}
  void BeginPass(int pass) override;
  void Result(const Cthistle_state& plant, const Cgarden_steps& plan, SunLevels_t sun,
              const SearchState_t& state) override;
};

}  // namespace thistle

#endif  // THISTLE_VIEW_RESULT_FORMATS_H_
