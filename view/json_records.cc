/*
 * Turns setups, passes, results and traced steps into JSON objects and writes each as a line of
 * its own. The record functions only build strings; JsonlSink feeds search events through them to
 * WriteRecord and the sink's stream. Keys keep the order in which they are inserted, so the order
 * of the initializers is the order of the output.
 */
#include "view/json_records.h"

#include <nlohmann/json.hpp>

#include "model/tick_rules.h"
#include "plan/sun_levels.h"
#include "view/level_names.h"

namespace {

// Keys in the order they are written, "type" first.
using Json = nlohmann::ordered_json;

// Without an indent argument dump() emits no line breaks and escapes those inside strings, so a
// record stays on one line. It throws on text that is not valid UTF-8.
std::string Line(const Json& j) { return j.dump(); }

// A float level as a JSON number: the double of the same value, written
// with as many digits as reading it back exactly takes.
double Number(float level) { return static_cast<double>(level); }

// Starts from an explicit array so that a plan with nothing listed gives [] and not null.
Json Steps(const Cgarden_steps& plan, SunLevels_t sun) {
  Json steps = Json::array();
  for (const ListedStep_t& a : plan.Listed(sun)) {
    steps.push_back(Json{{"step", a.step}, {"w", a.w}, {"o", a.o}, {"sun", a.sun}});
  }
  return steps;
}

}  // namespace

std::string SetupRecord(const std::vector<int32_t>& voids, int32_t roughness, int32_t length) {
  return Line(
      Json{{"type", "setup"}, {"voids", voids}, {"roughness", roughness}, {"length", length}});
}

std::string PassRecord(int pass) { return Line(Json{{"type", "pass"}, {"pass", Pass(pass).name}}); }

std::string ResultRecord(int pass, SunLevels_t sun, const Cthistle_state& plant,
                         const Cgarden_steps& plan, uint64_t evaluation) {
  Json levels = Json::object();
  for (int l = kA; l <= kT; ++l) levels[kLevelNames[l]] = Number(plant.*g_level_field[l]);
  Json j{{"type", "result"},
         {"pass", Pass(pass).name},
         {"pattern", PatternText(plant)},
         {"plan", ListingText(plan, sun)},
         {"key", plant.Value()},
         {"levels", levels},
         {"steps", Steps(plan, sun)}};
  // Inserted last, so it follows "steps".
  if (evaluation > 0) j["evaluation"] = evaluation;
  return Line(j);
}

// `step` indexes both the plan and the plants after each step, unchecked. "died" is true at the
// death step alone: with death_step 7, step 8 says false again.
std::string StepRecord(const SeasonTrace_t& trace, int step) {
  const GardenPlanStep_t& r = trace.plan.step[step];
  const Cthistle_state& plant = trace.after[step];
  Json levels = Json::object();
  for (int l = 0; l < kLevelCount; ++l) levels[kLevelNames[l]] = Number(plant.*g_level_field[l]);
  return Line(Json{{"type", "step"},
                   {"step", step},
                   {"w", r.w},
                   {"o", r.o},
                   {"toggle", r.s},
                   {"levels", levels},
                   {"died", step == trace.death_step}});
}

void WriteRecord(const std::string& record, FILE* out) {
  fputs(record.c_str(), out);
  fputc('\n', out);
  // A stream to a file or pipe is usually block buffered; without this a reader would see records
  // late.
  fflush(out);
}

void JsonlSink::BeginPass(int pass) { WriteRecord(PassRecord(pass), out_); }

void JsonlSink::Result(const Cthistle_state& plant, const Cgarden_steps& plan, SunLevels_t sun,
                       const SearchState_t& state) {
  WriteRecord(ResultRecord(state.pass, sun, plant, plan, state.pass_evaluations), out_);
}
