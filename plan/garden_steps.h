#ifndef THISTLE_PLAN_GARDEN_STEPS_H_
#define THISTLE_PLAN_GARDEN_STEPS_H_

#include <cstdint>
#include <cstdio>

#include "plan/garden_plan_step.h"
#include "plan/sun_levels.h"

// Steps of a season; record kParkingStep holds digits not yet moved into it.
constexpr int kSeasonSteps = 40;
constexpr int kParkingStep = 40;
// Longest plan sequence the position table has room for (digits 1..39).
constexpr int kMaxSearchLength = 40;

// Values the sequence visits at step 0 (w and o 0..3, then the toggle) and
// at a movable digit (w and o 0..5, then the toggle), without and with sun.
constexpr int Digit0Values(bool sun) { return sun ? 32 : 16; }
constexpr int DigitValues(bool sun) { return sun ? 72 : 36; }

// Index of a step-0 record among the values digit 0 visits: w + 4o + 16s.
constexpr int Digit0Index(const GardenPlanStep_t& r) { return r.w + 4 * r.o + (r.s ? 16 : 0); }

// Calls of NextSeq_d in a whole pass: 16 * 36^(L-1) without sun and
// 32 * 72^(L-1) with it, as a floating count (it passes 2^64 from L = 13).
long double SequenceCalls(bool sun, int32_t length);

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
  // Moves to the next plan of the sequence; true when the sequence is
  // complete. Reads the mode (g_SunOpenLevel) and g_Search_Length.
  bool NextSeq_d();
  // Same as calling NextSeq_d up to n times, stopping at the first that
  // returns true; returns whether one did. Digit 0 moves arithmetically.
  // `sun` and `length` stand for the mode and g_Search_Length, so that
  // threads other than the one that owns the globals can step plans.
  bool NextSeqBy(int64_t n, bool sun, int32_t length);
  // NextSeqBy with the mode and length the globals give, as NextSeq_d
  // reads them: the two step through the same sequence.
  bool NextSeqBy(int64_t n);

 private:
  // Carries into digits 1..length-1 after digit 0 wrapped; true at the end.
  bool CarryIntoDigits(bool sun, int32_t length);
};

// The plan the search steps through the sequence.
extern Cgarden_steps garden_steps;

// Number of sequence digits: setup length + 1.
extern int32_t g_Search_Length;

#endif  // THISTLE_PLAN_GARDEN_STEPS_H_
