#include "search/serial_pass.h"

#include <cstdint>

#include "model/season.h"
#include "search/cursor.h"

// Number of sequence advances after the current evaluation.
int32_t g_skiprun = 1;

namespace {

// Evaluations between two looks at the hooks.
constexpr uint64_t kPollEvery = 1024;

}  // namespace

bool RunPassReference(PassRun* run) {
  Cursor_t& c = run->state()->cursor;
  garden_steps = c.plan;
  g_skiprun = c.stride;
  bool ok = true;
  for (uint64_t n = 1; !c.done; ++n) {
    GrowSeason(garden_steps, &thistle_state);
    const bool is_new = run->Commit(thistle_state, garden_steps);
    g_skiprun = NextStride(g_skiprun, is_new, run->settings().stride_cap);
    for (int32_t i = 0; i < g_skiprun && !c.done; ++i) {
      ++c.calls;
      c.done = garden_steps.NextSeq_d();
    }
    c.plan = garden_steps;
    c.stride = g_skiprun;
    if ((n % kPollEvery == 0 || c.done) && !run->Poll()) {
      ok = false;
      break;
    }
  }
  return ok;
}

bool CommitOutcome(PassRun* run, const FastSeason& season, const Cgarden_steps& plan,
                   Outcome_t outcome) {
  if (!OutcomeReaches80(outcome) || run->state()->known.Has(OutcomeKey(outcome))) {
    run->CountEvaluations(1);
    return false;
  }
  Cthistle_state plant;
  season.Grow(plan, FastSeason::DigitSteps(plan, run->settings().length), &plant);
  return run->Commit(plant, plan);
}

bool RunPassFast(PassRun* run, const FastSeason& season, const SeasonTables_t& tables) {
  const PassSettings_t& settings = run->settings();
  Cursor_t& c = run->state()->cursor;
  for (uint64_t n = 1; !c.done; ++n) {
    const Outcome_t outcome =
        season.Outcome(c.plan, FastSeason::DigitSteps(c.plan, settings.length), tables);
    StepCursor(&c, CommitOutcome(run, season, c.plan, outcome), settings);
    if ((n % kPollEvery == 0 || c.done) && !run->Poll()) return false;
  }
  return true;
}
