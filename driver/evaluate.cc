#include "driver/evaluate.h"

int GrowSeason(const Cgarden_steps& plan, Cthistle_state* plant) {
  plant->Reset();
  for (int i = 0; i < kSeasonSteps; ++i) {
    plant->Update1(&plan.step[i]);
    plant->Step40();
    if (plant->isDead()) return i;
  }
  return kSurvived;
}

void PrintResultLine(const Cthistle_state& plant, const Cgarden_steps& plan,
                     FILE* out) {
  plant.Print(out);
  fputc(' ', out);
  plan.Print(out);
  fputc('\n', out);
  fflush(out);
}

bool EvaluatePlan(FILE* out) {
  GrowSeason(garden_steps, &thistle_state);
  bool is_new = thistle_state.isMatch();
  if (is_new) PrintResultLine(thistle_state, garden_steps, out);
  return is_new;
}
