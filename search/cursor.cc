#include "search/cursor.h"

#include <cstdint>
#include <limits>

namespace thistle {

namespace {

// A record's numbers: w, o, the sun toggle. Step 0 takes w and o 0..3
// only (its cycle is the fastest digit's), later steps 0..5.
uint64_t RecordMost(int item, int number) { return number == 2 ? 1 : item == 0 ? 3 : 5; }
uint64_t GetRecord(const Cursor_t& c, int item, int number) {
  const GardenPlanStep_t& r = c.plan.step[item];
  return number == 0 ? static_cast<uint64_t>(r.w) : number == 1 ? static_cast<uint64_t>(r.o) : r.s;
}
void SetRecord(Cursor_t* c, int item, int number, uint64_t v) {
  GardenPlanStep_t& r = c->plan.step[item];
  if (number == 0) r.w = static_cast<int32_t>(v);
  if (number == 1) r.o = static_cast<int32_t>(v);
  if (number == 2) r.s = v != 0;
}

}  // namespace

const CursorPart_t kCursorParts[kCursorPartCount] = {
    {"record", kParkingStep + 1, 3, 0, RecordMost, GetRecord, SetRecord},
    {"positions", kMaxSearchLength, 1, 0, [](int, int) -> uint64_t { return kParkingStep; },
     [](const Cursor_t& c, int item, int) { return static_cast<uint64_t>(c.plan.pos[item]); },
     [](Cursor_t* c, int item, int, uint64_t v) { c->plan.pos[item] = static_cast<int32_t>(v); }},
    // 1: stopped right after the pass's last plan.
    {"cursor-done", 1, 1, 0, [](int, int) -> uint64_t { return 1; },
     [](const Cursor_t& c, int, int) -> uint64_t { return c.done ? 1 : 0; },
     [](Cursor_t* c, int, int, uint64_t v) { c->done = v != 0; }},
    {"stride", 1, 1, 1, [](int, int) -> uint64_t { return std::numeric_limits<int32_t>::max(); },
     [](const Cursor_t& c, int, int) { return static_cast<uint64_t>(c.stride); },
     [](Cursor_t* c, int, int, uint64_t v) { c->stride = static_cast<int32_t>(v); }},
    // Sequence advances so far in the pass.
    {"advances", 1, 1, 0, [](int, int) { return std::numeric_limits<uint64_t>::max(); },
     [](const Cursor_t& c, int, int) { return c.calls; },
     [](Cursor_t* c, int, int, uint64_t v) { c->calls = v; }},
};

size_t CursorNumbers() {
  size_t n = 0;
  for (const CursorPart_t& part : kCursorParts) n += static_cast<size_t>(part.items * part.numbers);
  return n;
}

bool Cursor_t::operator==(const Cursor_t& o) const {
  for (const CursorPart_t& part : kCursorParts) {
    for (int i = 0; i < part.items; ++i) {
      for (int n = 0; n < part.numbers; ++n) {
        if (part.get(*this, i, n) != part.get(o, i, n)) return false;
      }
    }
  }
  return true;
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

}  // namespace thistle
