/*
 * Both overloads run the header's season loop, one with a callback that does nothing, the other
 * with settings copied from the globals first.
 */
#include "model/season.h"

#include <cstring>

#include "model/globals.h"

namespace thistle {

int GrowSeason(const SeasonSettings_t& settings, const Cgarden_steps& plan, Cthistle_state* plant) {
  return GrowSeason(settings, plan, plant, [](int, const Cthistle_state&) {});
}

int GrowSeason(const Cgarden_steps& plan, Cthistle_state* plant) {
  return GrowSeason(SeasonSettings_t::FromGlobals(), plan, plant);
}

SeasonSettings_t SeasonSettings_t::FromGlobals() {
  SeasonSettings_t s;
  static_assert(sizeof s.voids == sizeof DailyVoids, "one switch per rule");
  // Copied by value, so later changes to the globals leave these settings as they were.
  memcpy(s.voids, DailyVoids, sizeof s.voids);
  s.sun_open = g_SunOpenLevel;
  s.sun_closed = g_SunClosedLevel;
  return s;
}

}  // namespace thistle
