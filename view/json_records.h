#ifndef THISTLE_VIEW_JSON_RECORDS_H_
#define THISTLE_VIEW_JSON_RECORDS_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/status.h"
#include "model/thistle_state.h"
#include "plan/garden_steps.h"
#include "search/result_sink.h"
#include "search/search_state.h"
#include "view/season_trace.h"

// The output as JSON Lines: one object a line, each with a "type". Levels
// are numbers that read back to the same float (as double, exactly). The
// functions return the line without its line break.

// {"type":"setup","voids":[21 switches],"roughness":R,"length":L}: the
// setup's values as written in the file.
std::string SetupRecord(const std::vector<int32_t>& voids, int32_t roughness, int32_t length);

// {"type":"pass","pass":"No Sun"}.
std::string PassRecord(int pass);

// {"type":"result","pass","pattern","plan","key","levels":{"A":..},
// "steps":[{"step","w","o","sun"}..],"evaluation"}: one result as the text
// line shows it; `evaluation` is the 1-based count of evaluations in the
// pass (0 leaves it out). The listing shows the pass's sun levels `sun`.
std::string ResultRecord(int pass, SunLevels_t sun, const Cthistle_state& plant,
                         const Cgarden_steps& plan, uint64_t evaluation);

// {"type":"step","step":i,"w","o","sun","levels":{all twelve},"died":bool}:
// step `step` of a traced season (a grown one).
std::string StepRecord(const SeasonTrace_t& trace, int step);

// Writes `record` and a line break, then flushes.
void WriteRecord(const std::string& record, FILE* out);

// The search's output as JSON Lines: a pass record for each pass and a
// result record for each result, each line flushed at once.
class JsonlSink : public StreamSink {
 public:
  explicit JsonlSink(FILE* out) : StreamSink(out) {}
  void BeginPass(int pass) override;
  void Result(const Cthistle_state& plant, const Cgarden_steps& plan, SunLevels_t sun,
              const SearchState_t& state) override;
};

#endif  // THISTLE_VIEW_JSON_RECORDS_H_
