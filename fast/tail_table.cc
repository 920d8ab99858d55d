/*
 * Packs a step and its coming actions into one word, then looks up a season's outcome by that word
 * and the state before the step. A caller packs with Rest, asks Find, and after a miss passes the
 * claim to Fill. Until then the slot answers no lookup.
 */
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
  for (Entry_t& e : entries_) e.mark = kEmpty;
}

bool TailTable::Rest(const Cgarden_steps& plan, int step, uint64_t acting, uint64_t* rest) {
  // 16 bits an action, the earliest lowest: step (6), w (4), o (4), toggle
  // (1) and a set bit 15, so that keys with fewer actions differ; the step
  // of the key above them.
  uint64_t packed = static_cast<uint64_t>(step) << (16 * kMaxActions);
  int shift = 0;
  for (uint64_t m = acting; m != 0; m &= m - 1) {
    if (shift == 16 * kMaxActions) return false;
    const int t = __builtin_ctzll(m);
    const GardenPlanStep_t& r = plan.step[t];
    if (static_cast<uint32_t>(r.w) > 15 || static_cast<uint32_t>(r.o) > 15) return false;
    // Step 5 with w 2, o 0 and s 0 packs to 5 + 128 + 32768 = 32901.
    const uint64_t field = static_cast<uint64_t>(t) | static_cast<uint64_t>(r.w) << 6 |
                           static_cast<uint64_t>(r.o) << 10 | uint64_t{r.s} << 14 |
                           uint64_t{1} << 15;
    packed |= field << shift;
    shift += 16;
  }
  *rest = packed;
  return true;
}

bool TailTable::Find(uint64_t rest, const Levels_t& before, Outcome_t* outcome,
                     Claim_t* claim) {
  Entry_t* e = &entries_[HashState(before, rest) & mask_];
  if (e->mark == kFull && e->rest == rest && SameBits(e->key, before)) {
    *outcome = e->outcome;
    return true;
  }
  // A miss overwrites even a full slot; leaving the mark at kFull would let the old outcome answer
  // for the new key.
  e->key = before;
  e->rest = rest;
  e->mark = kPending;
  claim->entry = e;
  claim->rest = rest;
  return false;
}
