#ifndef THISTLE_PLAN_GARDEN_STEPS_H_
#define THISTLE_PLAN_GARDEN_STEPS_H_

#include <cstdint>
#include <cstdio>

#include "plan/garden_plan_step.h"

// Steps of a season; record kParkingStep holds digits not yet moved into it.
constexpr int kSeasonSteps = 40;
constexpr int kParkingStep = 40;
// Longest plan sequence the position table has room for (digits 1..39).
constexpr int kMaxSearchLength = 40;

// The plan under test and the odometer state of the plan sequence.
class Cgarden_steps {
 public:
  GardenPlanStep_t step[kSeasonSteps + 1];
  int32_t pos[kMaxSearchLength];  // pos[k]: step record digit k acts on

  // All records zero, every digit parked.
  Cgarden_steps();

  // Writes the one-line listing of steps 0..39 (no line break).
  void Print(FILE* out = stdout) const;

  // Advances one record in no-sun order (w, then o); true when it wrapped.
  static bool NextStepNoSun(GardenPlanStep_t* r);
  // Advances one record in sun order (w, then o, then s); true when it wrapped.
  static bool NextStepSun(GardenPlanStep_t* r);
  // Moves to the next plan of the sequence; true when the sequence is complete.
  bool NextSeq_d();
  // Same as calling NextSeq_d up to n times, stopping at the first that
  // returns true; returns whether one did. Digit 0 moves arithmetically.
  bool NextSeqBy(int64_t n);

 private:
  // Carries into digits 1..L-1 after digit 0 wrapped; true at the end.
  bool CarryIntoDigits();
};

// The plan the search steps through the sequence.
extern Cgarden_steps garden_steps;

// Number of sequence digits: setup length + 1.
extern int32_t g_Search_Length;

#endif  // THISTLE_PLAN_GARDEN_STEPS_H_
