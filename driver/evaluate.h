#ifndef THISTLE_DRIVER_EVALUATE_H_
#define THISTLE_DRIVER_EVALUATE_H_

#include <cstdio>

#include "model/thistle_state.h"
#include "plan/garden_steps.h"

// Step after whose tick a plant died; kSurvived when it lived all season.
constexpr int kSurvived = -1;

// The straightforward season: resets `plant`, then for steps 0..39 applies
// the step's actions and one full tick, stopping when the plant dies.
// Returns the step of death or kSurvived.
int GrowSeason(const Cgarden_steps& plan, Cthistle_state* plant);

// Writes one result line: the level pattern, a space, the plan listing and a
// line break, then flushes.
void PrintResultLine(const Cthistle_state& plant, const Cgarden_steps& plan,
                     FILE* out);

// Evaluates garden_steps on thistle_state; a new result is written to `out`.
// Returns whether the result was new.
bool EvaluatePlan(FILE* out = stdout);

#endif  // THISTLE_DRIVER_EVALUATE_H_
