#include "search/serial_pass.h"

#include <cstdint>
#include <cstring>

#include "model/globals.h"
#include "model/season.h"
#include "search/cursor.h"

namespace thistle {

namespace {

// Evaluations between two looks at the hooks.
constexpr uint64_t kPollEvery = 1024;

// Stores the pass's settings and the cursor in the globals that the
// straightforward evaluation reads: the rule switches, the roughness, the
// sequence digits, the sun levels, the plan and the stride.
void StoreGlobals(const PassSettings_t& settings, const Cursor_t& c) {
  static_assert(sizeof DailyVoids == sizeof settings.season.voids, "one switch per rule");
  memcpy(DailyVoids, settings.season.voids, sizeof DailyVoids);
  g_skiprunMAX = settings.roughness;
  g_Search_Length = settings.digits;
  g_SunOpenLevel = settings.season.sun_open;
  g_SunClosedLevel = settings.season.sun_closed;
  garden_steps = c.plan;
  g_skiprun = c.stride;
}

}  // namespace

bool RunPassReference(Committer* committer) {
  Cursor_t& c = committer->state()->cursor;
  StoreGlobals(committer->settings(), c);
  bool ok = true;
  for (uint64_t n = 1; !c.done; ++n) {
    GrowSeason(garden_steps, &thistle_state);
    const bool is_new = committer->Commit(thistle_state, garden_steps);
    g_skiprun = NextStride(g_skiprun, is_new, g_skiprunMAX);
    for (int32_t i = 0; i < g_skiprun && !c.done; ++i) {
      ++c.calls;
      c.done = garden_steps.NextSeq_d();
    }
    c.plan = garden_steps;
    c.stride = g_skiprun;
    if ((n % kPollEvery == 0 || c.done) && !committer->Poll()) {
      ok = false;
      break;
    }
  }
  return ok;
}

bool RunPassFast(Committer* committer, const PassContext_t& pass, SeasonMemo* memo) {
  const PassSettings_t& settings = *pass.settings;
  const FastSeason& season = *pass.season;
  LeadTable* const leads = pass.leads;
  Cursor_t& c = committer->state()->cursor;
  Cthistle_state plant(settings.season.sun_open);
  uint64_t acts = FastSeason::DigitSteps(c.plan, settings.digits);
  PlanDigits_t digits;
  for (uint64_t n = 1; !c.done; ++n) {
    season.Grow(c.plan, acts, &plant, memo, leads, &digits);
    StepCursorActs(&c, committer->Commit(plant, c.plan), settings, &acts, &digits);
    if ((n % kPollEvery == 0 || c.done) && !committer->Poll()) return false;
  }
  return true;
}

}  // namespace thistle
