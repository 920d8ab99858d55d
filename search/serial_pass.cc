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

bool RunPassFast(PassRun* run, const FastSeason& season, SeasonMemo* memo, LeadTable* leads) {
  const PassSettings_t& settings = run->settings();
  Cursor_t& c = run->state()->cursor;
  Cthistle_state plant;
  uint64_t acts = FastSeason::DigitSteps(c.plan, settings.length);
  for (uint64_t n = 1; !c.done; ++n) {
    season.Grow(c.plan, acts, &plant, memo, leads);
    StepCursorActs(&c, run->Commit(plant, c.plan), settings, &acts);
    if ((n % kPollEvery == 0 || c.done) && !run->Poll()) return false;
  }
  return true;
}
