#include "driver/evaluate.h"

bool EvaluatePlan(FILE* out) {
  GrowSeason(garden_steps, &thistle_state);
  bool is_new = thistle_state.isMatch();
  if (is_new) PrintResultLine(thistle_state, garden_steps, out);
  return is_new;
}
