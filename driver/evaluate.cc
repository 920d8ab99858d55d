/*
 * Grows the global plan on the global state; isMatch must come after GrowSeason, whose result it
 * judges.
 */
#include "driver/evaluate.h"

#include "model/globals.h"
#include "view/result_formats.h"

namespace thistle {

bool EvaluatePlan(FILE* out) {
  GrowSeason(garden_steps, &thistle_state);
  bool is_new = thistle_state.isMatch();
  if (is_new) PrintResultLine(thistle_state, garden_steps, {g_SunOpenLevel, g_SunClosedLevel}, out);
  return is_new;
}

}  // namespace thistle
