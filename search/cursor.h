#ifndef THISTLE_SEARCH_CURSOR_H_
#define THISTLE_SEARCH_CURSOR_H_

// The cursor: where a pass stands in the plan sequence, and how it steps on by
// the stride.

#include <cstdint>

#include "fast/fast_season.h"
#include "plan/garden_steps.h"
#include "search/settings.h"

namespace thistle {

// Where the search loop stands in a pass: the plan to evaluate next and the
// stride in force before it is evaluated.
struct Cursor_t {
  Cgarden_steps plan;
  int32_t stride = 1;
  uint64_t calls = 0;  // sequence advances so far in this pass
  bool done = false;   // the sequence is complete: the pass is over

  bool operator==(const Cursor_t& o) const;
  bool operator!=(const Cursor_t& o) const { return !(*this == o); }
};

// A cursor as parts of unsigned numbers: one table that the checkpoint (a
// line a part: "record 0,0,0 3,1,0 ...", "stride 3") and the messages
// between processes (a word a number) share, and the cursor's equality, so
// that a new field of the cursor is one row. A number read back must lie in
// `least` .. most(item, number).
struct CursorPart_t {
  const char* key;
  int items;    // a record per step, a position per digit, or one
  int numbers;  // per item: a record is w, o and the sun toggle
  uint64_t least;
  uint64_t (*most)(int item, int number);
  uint64_t (*get)(const Cursor_t& c, int item, int number);
  void (*set)(Cursor_t* c, int item, int number, uint64_t value);
};
constexpr int kCursorPartCount = 5;
extern const CursorPart_t kCursorParts[kCursorPartCount];
// Numbers of a whole cursor, every part's.
size_t CursorNumbers();

// The stride rule: back to 1 after a new result, else one more up to `cap`.
inline int32_t NextStride(int32_t stride, bool is_new, int32_t cap) {
  if (is_new) return 1;
  return stride < cap ? stride + 1 : stride;
}

// Moves the cursor past an evaluation of its plan.
// Inline: it runs once per evaluation.
inline void StepCursor(Cursor_t* c, bool is_new, const PassSettings_t& settings) {
  c->stride = NextStride(c->stride, is_new, settings.roughness);
  c->done = c->plan.NextSeqBy(c->stride, settings.sun, settings.digits);
  c->calls += static_cast<uint64_t>(c->stride);
}

// A movable digit's w and o at each of its values (w fastest), from
// tables: dividing by 6 on every step costs more than a load.
inline constexpr int8_t kDigitW[DigitValues(true)] = {
    0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5,
    0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5,
    0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5};
inline constexpr int8_t kDigitO[DigitValues(true)] = {
    0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3,
    4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1,
    2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5};
static_assert([] {
  for (int v = 0; v < DigitValues(true); ++v) {
    if (kDigitW[v] != v % 6 || kDigitO[v] != v / 6 % 6) return false;
  }
  return true;
}());

// The PlanDigits_t of `plan`, a plan of the sequence in its mode kSun with
// `digits` digits whose acting digit steps are `acts` (FastSeason::
// DigitSteps): records outside the quick step's range are left unknown.
template <bool kSun>
PlanDigits_t DigitsOf(const Cgarden_steps& plan, int32_t digits, uint64_t acts) {
  PlanDigits_t q;
  const GardenPlanStep_t& zero = plan.step[0];
  const int32_t index = Digit0Index(zero);
  if (zero.w < 0 || zero.w > 3 || zero.o < 0 || zero.o > 3 || index >= Digit0Values(kSun)) {
    return q;
  }
  q.zero = index;
  if (digits <= 1) return q;
  q.at = plan.pos[1];
  const GardenPlanStep_t& d = plan.step[q.at];
  // Without sun the toggle is no part of the digit, and none is set.
  if (d.w < 0 || d.w > 5 || d.o < 0 || d.o > 5 || (!kSun && d.s)) return q;
  q.one = d.w + 6 * d.o + (d.s ? 36 : 0);
  q.after = FastSeason::MemoActionsAfter(plan, acts, q.at);
  return q;
}

// The quick step of StepCursorActs for the sequence's mode kSun, from the
// digits *q kept; false when it does not apply and nothing was changed.
template <bool kSun>
inline bool QuickStep(Cursor_t* c, int32_t stride, uint64_t* acts, PlanDigits_t* q) {
  constexpr int32_t kCycle = Digit0Values(kSun);
  constexpr int32_t kDigitValues = DigitValues(kSun);
  constexpr int kShift = kSun ? 5 : 4;
  static_assert(kCycle == 1 << kShift, "digit 0's cycle is a power of two");
  // Strides long enough to wrap digit 1 by themselves take the long way.
  if (q->zero < 0 || stride <= 0 || stride >= kDigitValues * kCycle) return false;
  int32_t index = q->zero + stride;
  if (index >= kCycle) {
    // Digit 0 wraps, once or more: as many carries into digit 1's record
    // as CarryIntoDigits and the long skips of NextSeqBy make, unless they
    // wrap digit 1 too.
    const int32_t value = q->one + (index >> kShift);
    if (q->one < 0 || value >= kDigitValues) return false;
    index &= kCycle - 1;
    GardenPlanStep_t* d = &c->plan.step[q->at];
    // NOLINTNEXTLINE(bugprone-signed-char-misuse): digits 0..5, not characters
    d->w = kDigitW[value];
    // NOLINTNEXTLINE(bugprone-signed-char-misuse)
    d->o = kDigitO[value];
    if (kSun) d->s = value >= 36;
    q->one = value;
    // A record just counted up is never empty; the parking record is no
    // step of the season.
    if (q->at < kParkingStep) *acts |= uint64_t{1} << q->at;
  }
  GardenPlanStep_t* zero = &c->plan.step[0];
  zero->w = index & 3;
  zero->o = index >> 2 & 3;
  zero->s = index >= 16;
  q->zero = index;
  return true;
}

// StepCursor for a loop that evaluates each plan it steps to, with `*acts`
// holding FastSeason::DigitSteps of the cursor's plan and *q its
// PlanDigits_t (DigitsOf), before the step and after it (a default
// PlanDigits_t before the first step will do: the first step then takes
// the long way). Only the long way changes the records after digit 1.
// Most steps move digit 0 and carry into digit 1 without wrapping it: those
// are made here, and only digit 1's step can start to act, so the mask is
// kept without a walk over the digits. Other steps go through NextSeqBy.
// Inline: it runs once per evaluation.
inline void StepCursorActs(Cursor_t* c, bool is_new, const PassSettings_t& settings, uint64_t* acts,
                           PlanDigits_t* q) {
  c->stride = NextStride(c->stride, is_new, settings.roughness);
  const int32_t stride = c->stride;
  const int32_t digits = settings.digits;
  c->calls += static_cast<uint64_t>(stride);
  if (settings.sun ? QuickStep<true>(c, stride, acts, q) : QuickStep<false>(c, stride, acts, q)) {
    c->done = false;
    return;
  }
  c->done = c->plan.NextSeqBy(stride, settings.sun, digits);
  *acts = FastSeason::DigitSteps(c->plan, digits);
  *q = settings.sun ? DigitsOf<true>(c->plan, digits, *acts)
                    : DigitsOf<false>(c->plan, digits, *acts);
}

// Moves the cursor past n evaluations none of which is new, without making
// them.
void SkipCursor(Cursor_t* c, uint64_t n, const PassSettings_t& settings);

}  // namespace thistle

#endif  // THISTLE_SEARCH_CURSOR_H_
