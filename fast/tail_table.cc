#include "fast/tail_table.h"

namespace {

int PowerOfTwoAtMost(int n) {
  int p = 1;
  while (2 * p <= n) p *= 2;
  return p;
}

}  // namespace

TailTable::TailTable(int slots)
    : entries_(static_cast<size_t>(PowerOfTwoAtMost(slots))), mask_(entries_.size() - 1) {
  Clear();
}

void TailTable::Clear() {
  for (Entry_t& e : entries_) e.meta = 0;
}

bool TailTable::Keyable(int from, const GardenPlanStep_t& act) {
  return from >= 0 && from < 64 && static_cast<uint32_t>(act.w) <= 15 &&
         static_cast<uint32_t>(act.o) <= 15;
}

bool TailTable::Find(int from, const GardenPlanStep_t& act, const Levels_t& before,
                     Outcome_t* outcome, Claim_t* claim) {
  // Bit 15 marks a key, so that an empty entry matches none.
  const uint32_t meta = static_cast<uint32_t>(from) | static_cast<uint32_t>(act.w) << 6 |
                        static_cast<uint32_t>(act.o) << 10 | (act.s ? 1u << 14 : 0u) |
                        1u << 15;
  Entry_t* e = &entries_[HashState(before, meta) & mask_];
  if (e->meta == meta && SameBits(e->key, before)) {
    *outcome = e->outcome;
    return true;
  }
  e->key = before;
  e->meta = meta | kPending;
  claim->entry = e;
  claim->meta = meta;
  return false;
}
