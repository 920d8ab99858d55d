#include "search/cursor.h"

#include <cstring>

bool Cursor_t::operator==(const Cursor_t& o) const {
  for (int i = 0; i <= kParkingStep; ++i) {
    const GardenPlanStep_t& a = plan.step[i];
    const GardenPlanStep_t& b = o.plan.step[i];
    if (a.w != b.w || a.o != b.o || a.s != b.s) return false;
  }
  return memcmp(plan.pos, o.plan.pos, sizeof plan.pos) == 0 && stride == o.stride &&
         calls == o.calls && done == o.done;
}

void SkipCursor(Cursor_t* c, uint64_t n, const PassSettings_t& settings) {
  while (n > 0 && !c->done) {
    const int32_t next = NextStride(c->stride, false, settings.roughness);
    if (next != c->stride) {
      StepCursor(c, false, settings);
      --n;
      continue;
    }
    // The stride has stopped growing: n evaluations are n equal strides,
    // one advance of n times the stride.
    const uint64_t calls = n * static_cast<uint64_t>(c->stride);
    c->done = c->plan.NextSeqBy(static_cast<int64_t>(calls), settings.sun, settings.digits);
    c->calls += calls;
    n = 0;
  }
}
