/*
 * Grows one given plan and writes its season as a table or as JSON Lines, with a chart on request.
 * ShowPlanTo picks the destination and hands over to ShowPlan, which parses, grows and checks the
 * plan before it writes anything. Chart and text come from the same trace, so they show the same
 * season.
 */
#include "driver/show.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "plan/sun_levels.h"
#include "resume/durable_file.h"
#include "search/settings.h"
#include "view/plan_parse.h"
#include "view/result_formats.h"
#include "view/season_svg.h"
#include "view/season_table.h"
#include "view/season_trace.h"

namespace thistle {

Status ShowPlan(const CommandLine_t& cl, const Setup_t& setup, FILE* out, ShowFailure_t* failure) {
  *failure = ShowFailure_t::kUsage;
  // `failure` is set ahead of each stage, so an early return already carries the right kind; kNone
  // comes only after the final flush.
  ShownPlan_t shown;
  Status status = ParseShownPlan(cl.show_plan, &shown);
  if (!status.ok()) return status;

  // 1. The season, with the settings of the plan's pass.
  const PassSettings_t pass(setup.settings, shown.pass);
  SeasonTrace_t trace;
  TraceSeason(pass.season, shown.plan, shown.pass, &trace);
  const std::string grown = PatternText(trace.final_plant());
  // A plan given without a pattern has nothing to compare and passes.
  if (!shown.pattern.empty() && shown.pattern != grown) {
    return Status::Error("the plan grows " + grown + " not " + shown.pattern);
  }

  // 2. The chart, then the season on `out`.
  *failure = ShowFailure_t::kOutput;
  if (!cl.svg_path.empty()) {
    status = WriteWholeFile(cl.svg_path, SeasonSvg(trace));
    if (!status.ok()) return status;
  }
  if (cl.format == CommandLine_t::kJsonl) {
    const SetupValues_t& values = setup.values;
    WriteRecord(SetupRecord(values.switches(), values.roughness(), values.length()), out);
    WriteRecord(PassRecord(shown.pass), out);
    for (int i = 0; i < trace.grown; ++i) WriteRecord(StepRecord(trace, i), out);
    WriteRecord(ResultRecord(shown.pass, trace.final_plant(), trace.plan, 0), out);
  } else {
    fprintf(out, "Setup: %s  ", cl.setup_path.c_str());
    PrintSetupEcho(setup.values, out);
    fprintf(out, "Pass: %s (sun %d while open, %d while closed)\n", Pass(shown.pass).name,
            pass.season.sun_open, pass.season.sun_closed);
    if (trace.death_step != kSurvived) {
      fprintf(out, "The plant died after the tick of step %d.\n", trace.death_step);
    }
    PrintSeasonTable(trace, cl.exact, out);
  }
  // Output is buffered, so a full disk may show only at the flush; ferror also catches a write
  // that failed earlier.
  if (fflush(out) != 0 || ferror(out)) {
    const std::string where = cl.output_path.empty() ? "standard output"
                                                     : "'" + cl.output_path + "'";
    return Status::Error("cannot write to " + where + ": " + strerror(errno));
  }
  *failure = ShowFailure_t::kNone;
  return Status::Ok();
}

Status ShowPlanTo(const CommandLine_t& cl, const Setup_t& setup, ShowFailure_t* failure) {
  if (cl.output_path.empty()) return ShowPlan(cl, setup, stdout, failure);
  // The season is put together in memory and the file written whole, only
  // once the plan is known to grow what it says.
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  if (out == nullptr) {
    *failure = ShowFailure_t::kOutput;
    return Status::Error("out of memory");
  }
  Status status = ShowPlan(cl, setup, out, failure);
  // Closing comes first because open_memstream settles `text` and `size` only on a flush or close,
  // and before the status check so that the buffer is freed on failure too.
  fclose(out);
  const std::string season(text, size);
  free(text);
  if (!status.ok()) return status;
  status = WriteWholeFile(cl.output_path, season);
  // ShowPlan has already set kNone by now, so a failed file write must set the kind again.
  if (!status.ok()) *failure = ShowFailure_t::kOutput;
  return status;
}

}  // namespace thistle
