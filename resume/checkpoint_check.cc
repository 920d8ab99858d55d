// Why a state is impossible. The plan sequence is an odometer: digit 0
// (step 0's record) turns once per advance through Digit0Values values;
// each of its wraps carries into digit 1, whose record turns through
// DigitValues values, and each wrap of digit k carries into digit k+1 and
// moves digit k one step earlier (or back to just below digit k+1). So the
// advances of the pass fix every digit's count: carries into digit 1 are
// advances / Digit0Values, into digit k+1 the carries into k divided by
// DigitValues, digit k's value their remainder. Records that no digit sits
// on are zero; digits sharing a record (the parked ones on the parking
// record, or two that met) leave it the value of the lowest of them, the
// others there being at zero.
#include "resume/checkpoint_check.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "plan/garden_steps.h"
#include "search/settings.h"

namespace thistle {

namespace {

// Value of a movable digit's record in the order the sequence visits it.
int DigitValue(const GardenPlanStep_t& r) { return r.w + 6 * r.o + (r.s ? 36 : 0); }

Status Bad(const char* line, const std::string& why) {
  return Status::Error(std::string("line ") + line + ": " + why);
}

// What the checks of one pass's cursor go by: the cursor and its sequence.
struct CursorScope_t {
  const Cursor_t& c;
  int pass;
  bool sun;        // the sequence's mode: pass 2's
  int32_t length;  // the sequence's digits
  int32_t cap;     // the roughness
  int top;         // the highest digit; 0: none movable
};

bool Acts(const GardenPlanStep_t& r) { return r.w != 0 || r.o != 0 || r.s; }

// The stride stays within the roughness (1 when the roughness is below).
Status CheckStride(const CursorScope_t& s) {
  const int32_t most = s.cap > 1 ? s.cap : 1;
  if (s.c.stride > most) {
    return Bad("stride", "stride " + std::to_string(s.c.stride) + " is above the roughness " +
                             std::to_string(most));
  }
  return Status::Ok();
}

// Pass 1's sequence has no sun toggle.
Status CheckNoSunToggle(const CursorScope_t& s) {
  for (int i = 0; !s.sun && i <= kParkingStep; ++i) {
    if (s.c.plan.step[i].s) {
      return Bad("record", "a sun toggle at step " + std::to_string(i) + " in pass " +
                               std::to_string(s.pass));
    }
  }
  return Status::Ok();
}

// The advances: short of the pass's end unless done; when done, at most
// one stride past it, with every record back at zero.
Status CheckAdvances(const CursorScope_t& s) {
  const Cursor_t& c = s.c;
  const long double total = SequenceCalls(s.sun, s.length);
  const long double calls = static_cast<long double>(c.calls);
  if (!c.done && calls >= total) {
    return Bad("advances",
               std::to_string(c.calls) + " reach the end of the pass, which is not done");
  }
  if (c.done && (calls < total || calls >= total + c.stride)) {
    return Bad("cursor-done", "the pass is done, but after " + std::to_string(c.calls) +
                                  " advances, not at its end");
  }
  for (int i = 0; c.done && i <= kParkingStep; ++i) {
    if (Acts(c.plan.step[i])) {
      return Bad("cursor-done", "the pass is done, but step " + std::to_string(i) + " acts");
    }
  }
  return Status::Ok();
}

// Positions: unused entries and the top digit stay parked (the top digit
// reaches step 39 only in the advance that ends the pass); digit k keeps
// k <= pos[k] <= pos[k+1].
Status CheckPositions(const CursorScope_t& s) {
  const Cgarden_steps& plan = s.c.plan;
  for (int k = 0; k < kMaxSearchLength; ++k) {
    const int32_t p = plan.pos[k];
    const bool movable = k >= 1 && k < s.top;
    const int32_t want_parked = (k == s.top && k >= 1 && s.c.done) ? kSeasonSteps - 1
                                                                   : kParkingStep;
    if (!movable && p != want_parked) {
      return Bad("positions", "entry " + std::to_string(k) + " is " + std::to_string(p) + ", not " +
                                  std::to_string(want_parked));
    }
    if (movable && (p < k || p > plan.pos[k + 1])) {
      return Bad("positions", "digit " + std::to_string(k) + " acts on step " + std::to_string(p) +
                                  ", outside " + std::to_string(k) + ".." +
                                  std::to_string(plan.pos[k + 1]));
    }
  }
  return Status::Ok();
}

// Only the steps a digit sits on act.
Status CheckRecordsHeld(const CursorScope_t& s) {
  const Cgarden_steps& plan = s.c.plan;
  bool holds_digit[kParkingStep + 1] = {};
  holds_digit[0] = true;
  for (int k = 1; k <= s.top; ++k) holds_digit[plan.pos[k]] = true;
  for (int i = 0; i <= kParkingStep; ++i) {
    if (Acts(plan.step[i]) && !holds_digit[i]) {
      return Bad("record", "step " + std::to_string(i) + " acts, but no digit sits there");
    }
  }
  return Status::Ok();
}

// Step 0's record turns once per advance.
Status CheckStepZero(const CursorScope_t& s) {
  const uint64_t digit0 = static_cast<uint64_t>(Digit0Values(s.sun));
  if (static_cast<uint64_t>(Digit0Index(s.c.plan.step[0])) != s.c.calls % digit0) {
    return Bad("record", "step 0 is not where " + std::to_string(s.c.calls) + " advances leave it");
  }
  return Status::Ok();
}

// The odometer the advances give: digit k's value (`value[k]`) and how
// often it has moved (`moves[k]`: the carries out of it), for k = 1..top.
void Odometer(const CursorScope_t& s, uint64_t value[], uint64_t moves[]) {
  const uint64_t values = static_cast<uint64_t>(DigitValues(s.sun));
  uint64_t carries = s.c.calls / static_cast<uint64_t>(Digit0Values(s.sun));  // into digit k
  for (int k = 1; k <= s.top; ++k) {
    value[k] = carries % values;
    carries /= values;
    moves[k] = carries;
  }
}

// Each digit is where its moves leave it: parked until it moves, then one
// step down a move until it first jumps; the top digit never moves.
Status CheckDigitSteps(const CursorScope_t& s) {
  uint64_t value[kMaxSearchLength] = {};
  uint64_t moves[kMaxSearchLength] = {};
  Odometer(s, value, moves);
  for (int k = 1; k <= s.top; ++k) {
    const int32_t p = s.c.plan.pos[k];
    const uint64_t m = moves[k];
    const bool right = k == s.top ? m == 0
                       : m <= static_cast<uint64_t>(kParkingStep - k)
                           ? p == kParkingStep - static_cast<int32_t>(m)
                           : p < kParkingStep;
    if (!right) {
      return Bad("positions", "digit " + std::to_string(k) + " is at step " + std::to_string(p) +
                                  " after " + std::to_string(s.c.calls) + " advances");
    }
  }
  return Status::Ok();
}

// The lowest digit on a record gives its value; the others there are at 0.
Status CheckDigitValues(const CursorScope_t& s) {
  const Cgarden_steps& plan = s.c.plan;
  uint64_t value[kMaxSearchLength] = {};
  uint64_t moves[kMaxSearchLength] = {};
  Odometer(s, value, moves);
  for (int k = 1; k <= s.top; ++k) {
    const bool lowest = plan.pos[k - 1] != plan.pos[k] || k == 1;
    if (lowest ? static_cast<uint64_t>(DigitValue(plan.step[plan.pos[k]])) != value[k]
               : value[k] != 0) {
      return Bad("record", "digit " + std::to_string(k) + " at step " +
                               std::to_string(plan.pos[k]) + " is not where " +
                               std::to_string(s.c.calls) + " advances leave it");
    }
  }
  return Status::Ok();
}

// The checks of a cursor, in the order they run: the first to fail is told.
// A done pass stands at its end with every record at zero, so the
// odometer's checks are of a pass under way only.
struct CursorCheck_t {
  Status (*check)(const CursorScope_t&);
  bool when_done;  // also for a done pass
};
constexpr CursorCheck_t kCursorChecks[] = {
    {CheckStride, true},      {CheckNoSunToggle, true},  {CheckAdvances, true},
    {CheckPositions, true},   {CheckRecordsHeld, true},  {CheckStepZero, false},
    {CheckDigitSteps, false}, {CheckDigitValues, false},
};

// The cursor of pass `pass` of a sequence of `length` digits.
Status CheckCursor(const Cursor_t& c, int pass, int32_t length, int32_t cap) {
  const CursorScope_t scope = {c, pass, pass == 2, length, cap, length - 1};
  for (const CursorCheck_t& k : kCursorChecks) {
    if (c.done && !k.when_done) continue;
    Status status = k.check(scope);
    if (!status.ok()) return status;
  }
  return Status::Ok();
}

}  // namespace

Status CheckCheckpointState(const Checkpoint_t& checkpoint) {
  const std::vector<int32_t>& setup = checkpoint.setup;
  if (setup.size() != static_cast<size_t>(kSetupLines)) {
    return Bad("setup", "it holds " + std::to_string(setup.size()) + " values, not " +
                            std::to_string(kSetupLines));
  }
  const int32_t cap = setup[kRoughnessLine];
  if (setup[kLengthLine] > kMaxSetupLength) {
    return Bad("setup", "length " + std::to_string(setup[kLengthLine]) + " is above the maximum " +
                            std::to_string(kMaxSetupLength));
  }
  // A length below 0 steps digit 0 alone, as 0 does.
  const int32_t length = std::max(1, SequenceDigits(setup[kLengthLine]));
  const SearchState_t& st = checkpoint.state;

  // 1. Before the first pass nothing has happened.
  if (st.pass == 0) {
    if (!(st == SearchState_t())) return Bad("pass", "pass 0 with a search under way");
    return Status::Ok();
  }
  // 2. The counts: every pass evaluates at least its first plan.
  if (st.results > st.evaluations) return Bad("results", "more results than evaluations");
  if (st.pass == 1 && st.evaluations != st.pass_evaluations) {
    return Bad("pass-evaluations", "pass 1 with evaluations before it");
  }
  if (st.pass >= 2 && st.evaluations == st.pass_evaluations) {
    return Bad("pass-evaluations",
               "pass " + std::to_string(st.pass) + " with no evaluation in pass 1");
  }
  // Each evaluation advances by its stride, 1 up to the roughness.
  const Cursor_t& c = st.cursor;
  const uint64_t most_stride = static_cast<uint64_t>(cap > 1 ? cap : 1);
  if (st.pass_evaluations > c.calls ||
      (most_stride != 0 && c.calls / most_stride > st.pass_evaluations)) {
    return Bad("pass-evaluations", std::to_string(st.pass_evaluations) +
                                       " evaluations do not make " + std::to_string(c.calls) +
                                       " advances");
  }
  // 3. The cursor; a finished run's stands at the end of pass 2.
  if (st.complete() && !c.done)
    return Bad("cursor-done", "a complete run whose pass 2 is not done");
  Status s = CheckCursor(c, st.complete() ? 2 : st.pass, length, cap);
  return s;
}

Status CheckSameSetup(const Checkpoint_t& checkpoint, const SetupValues_t& values,
                      const std::string& setup_name) {
  const std::vector<int32_t> now = values.lines();
  if (checkpoint.setup.size() != now.size()) {
    return Status::Error("the checkpoint holds " + std::to_string(checkpoint.setup.size()) +
                         " setup values, not " + std::to_string(now.size()));
  }
  for (size_t i = 0; i < now.size(); ++i) {
    if (checkpoint.setup[i] != now[i]) {
      return Status::Error("the checkpoint is of another setup: line " + std::to_string(i + 1) +
                           " holds " + std::to_string(checkpoint.setup[i]) + " there and " +
                           std::to_string(now[i]) + " in '" + setup_name + "'");
    }
  }
  return Status::Ok();
}

}  // namespace thistle
