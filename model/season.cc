#include "model/season.h"

#include <cstring>

int GrowSeason(const Cgarden_steps& plan, Cthistle_state* plant) {
  plant->Reset();
  for (int i = 0; i < kSeasonSteps; ++i) {
    plant->Update1(&plan.step[i]);
    plant->Step40();
    if (plant->isDead()) return i;
  }
  return kSurvived;
}

void PrintResultLine(const Cthistle_state& plant, const Cgarden_steps& plan, FILE* out) {
  plant.Print(out);
  fputc(' ', out);
  plan.Print(out);
  fputc('\n', out);
  fflush(out);
}

SeasonSettings_t SeasonSettings_t::FromGlobals() {
  SeasonSettings_t s;
  static_assert(sizeof s.voids == sizeof DailyVoids, "one switch per rule");
  memcpy(s.voids, DailyVoids, sizeof s.voids);
  s.sun_open = g_SunOpenLevel;
  s.sun_closed = g_SunClosedLevel;
  return s;
}
