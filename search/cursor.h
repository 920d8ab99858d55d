#ifndef THISTLE_SEARCH_CURSOR_H_
#define THISTLE_SEARCH_CURSOR_H_

#include <cstdint>

#include "plan/garden_steps.h"
#include "search/settings.h"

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

// The stride rule: back to 1 after a new result, else one more up to `cap`.
inline int32_t NextStride(int32_t stride, bool is_new, int32_t cap) {
  if (is_new) return 1;
  return stride < cap ? stride + 1 : stride;
}

// Moves the cursor past an evaluation of its plan.
// Inline: it runs once per evaluation.
inline void StepCursor(Cursor_t* c, bool is_new, const PassSettings_t& settings) {
  c->stride = NextStride(c->stride, is_new, settings.stride_cap);
  c->done = c->plan.NextSeqBy(c->stride, settings.sun, settings.length);
  c->calls += static_cast<uint64_t>(c->stride);
}

// Moves the cursor past n evaluations none of which is new, without making
// them.
void SkipCursor(Cursor_t* c, uint64_t n, const PassSettings_t& settings);

#endif  // THISTLE_SEARCH_CURSOR_H_
