/*
 * Sizes and empties a memo's table, and packs a plan's chosen steps with their records into one
 * word.
 */
#include "fast/suffix_memo.h"

#include "fast/lead_table.h"

namespace {

// The mask needs a power of two: 100 gives 64, and anything below 2 gives 1.
int PowerOfTwoAtMost(int n) {
  int p = 1;
  while (2 * p <= n) p *= 2;
  return p;
}

}  // namespace

static_assert(LeadTable::kMostStates <= 65536, "end numbers fit 16 bits");

SuffixMemo::SuffixMemo(int slots)
    : entries_(static_cast<size_t>(PowerOfTwoAtMost(slots))),
      mask_(static_cast<uint32_t>(entries_.size() - 1)) {
  Clear();
}

void SuffixMemo::Clear() {
  for (Entry_t& e : entries_) e.generation = 0;
  for (Recent_t& r : recent_) r = Recent_t{0, 0};
  generation_ = 0;
  last_generation_ = 0;
}

bool SuffixMemo::Pack(const Cgarden_steps& plan, uint64_t steps, uint64_t* suffix) {
  // 16 bits an action: step (6), w (4), o (4), toggle (1), and bit 15 set,
  // so that no packing of fewer actions equals one of more.
  uint64_t packed = 0;
  int shift = 0;
  // Takes the set bits from the lowest up, so the earliest step fills the lowest 16 bits: step 2
  // with w 1, o 0 and no toggle gives 2 + 64 + 32768 = 32834.
  for (uint64_t m = steps; m != 0; m &= m - 1) {
    // A fifth action has no room left; *suffix then stays as it was.
    if (shift == 64) return false;
    const int t = __builtin_ctzll(m);
    const GardenPlanStep_t& r = plan.step[t];
    if (static_cast<uint32_t>(r.w) > 15 || static_cast<uint32_t>(r.o) > 15) return false;
    const uint64_t field = static_cast<uint64_t>(t) | static_cast<uint64_t>(r.w) << 6 |
                           static_cast<uint64_t>(r.o) << 10 | uint64_t{r.s} << 14 |
                           uint64_t{1} << 15;
    packed |= field << shift;
    shift += 16;
  }
  *suffix = packed;
  return true;
}
