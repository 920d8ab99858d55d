#ifndef THISTLE_PLAN_GARDEN_STEPS_H_
#define THISTLE_PLAN_GARDEN_STEPS_H_

// The plan, Cgarden_steps: its step records, its listing and the plan sequence
// that steps it.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "plan/garden_plan_step.h"
#include "plan/sun_levels.h"

namespace thistle {

// Steps of a season; record kParkingStep holds digits not yet moved into it.
constexpr int kSeasonSteps = 40;
constexpr int kParkingStep = 40;
// Longest plan sequence the position table has room for (digits 1..39).
constexpr int kMaxSearchLength = 40;
// Longest length a setup may ask for: the sequence has one digit more than
// the length (the movable actions after digit 0).
constexpr int kMaxSetupLength = kMaxSearchLength - 1;
// Sequence digits of a setup's length: digit 0 and the movable ones.
constexpr int32_t SequenceDigits(int32_t setup_length) { return setup_length + 1; }

// Values the sequence visits at step 0 (w and o 0..3, then the toggle) and
// at a movable digit (w and o 0..5, then the toggle), without and with sun.
constexpr int Digit0Values(bool sun) { return sun ? 32 : 16; }
constexpr int DigitValues(bool sun) { return sun ? 72 : 36; }

// Index of a step-0 record among the values digit 0 visits: w + 4o + 16s.
constexpr int Digit0Index(const GardenPlanStep_t& r) { return r.w + 4 * r.o + (r.s ? 16 : 0); }

// Calls of NextSeq_d in a whole pass: 16 * 36^(L-1) without sun and
// 32 * 72^(L-1) with it, as a floating count (it passes 2^64 from L = 13).
long double SequenceCalls(bool sun, int32_t length);

// A step the listing shows: step 0 and every later step that acts.
struct ListedStep_t {
  int step;
  int32_t w;
  int32_t o;
  bool toggle;
  int32_t sun;  // the sun level in force after the step's actions

  // As listed after "tSTEP:", e.g. "w2o3s33": the sun shows at a toggle
  // and at step 0.
  std::string Token() const;
};

}  // namespace thistle

// The plan under test and the odometer state of the plan sequence.
class Cgarden_steps {
 public:
  GardenPlanStep_t step[thistle::kSeasonSteps + 1];
  int32_t pos[thistle::kMaxSearchLength];  // pos[k]: step record digit k acts on

  // All records zero, every digit parked.
  Cgarden_steps();

  // The steps the listing shows, in order, with the pass's sun levels.
  std::vector<thistle::ListedStep_t> Listed(thistle::SunLevels_t sun) const;
  // Writes the one-line listing of steps 0..39 (no line break), each listed
  // step followed by two spaces.
  void Print(thistle::SunLevels_t sun, FILE* out) const;
  // The same with the sun levels of the globals (straightforward path).
  void Print(FILE* out = stdout) const;

  // Advances one record in no-sun order (w, then o); true when it wrapped.
  static bool NextStepNoSun(GardenPlanStep_t* r);
  // Advances one record in sun order (w, then o, then s); true when it wrapped.
  static bool NextStepSun(GardenPlanStep_t* r);
  // Moves to the next plan of the sequence; true when the sequence is
  // complete. Reads the mode (g_SunOpenLevel) and g_Search_Length
  // (straightforward path).
  bool NextSeq_d();
  // Same as calling NextSeq_d up to n times, stopping at the first that
  // returns true; returns whether one did. Digit 0 moves arithmetically.
  // `sun` is the mode and `digits` the sequence digits (SequenceDigits).
  bool NextSeqBy(int64_t n, bool sun, int32_t digits);
  // NextSeqBy with the mode and digits the globals give, as NextSeq_d
  // reads them: the two step through the same sequence.
  bool NextSeqBy(int64_t n);

 private:
  // Carries into digits 1..digits-1 after digit 0 wrapped; true at the end.
  bool CarryIntoDigits(bool sun, int32_t digits);
  // With digits 0 and 1 at their first values and at least three digits:
  // makes at once as many of the next n calls as whole cycles of the two
  // allow without wrapping digit 2; returns the calls left.
  int64_t CarryCyclesOfDigitOne(int64_t n, bool sun);
};

#endif  // THISTLE_PLAN_GARDEN_STEPS_H_
