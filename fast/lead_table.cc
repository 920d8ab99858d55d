#include "fast/lead_table.h"

#include <algorithm>

LeadTable::LeadTable(int states)
    : capacity_(std::min(std::max(states, 1), kMostStates)),
      slots_(new std::atomic<uint16_t>[kSlots]),
      ends_(new End_t[static_cast<size_t>(capacity_)]) {
  static_assert(kMostStates < 65536, "numbers plus one fit 16 bits");
  const size_t cells = IndexCells(capacity_);
  index_.reset(new std::atomic<uint16_t>[cells]);
  index_mask_ = cells - 1;
  for (int i = 0; i < kSlots; ++i) slots_[i].store(0, std::memory_order_relaxed);
  for (size_t i = 0; i < cells; ++i) index_[i].store(0, std::memory_order_relaxed);
}

size_t LeadTable::IndexCells(int capacity) {
  // The index stays at most half full.
  size_t cells = 1;
  while (cells < 2 * static_cast<size_t>(capacity)) cells *= 2;
  return cells;
}

size_t LeadTable::Bytes(int states) {
  const int capacity = std::min(std::max(states, 1), kMostStates);
  return kSlots * sizeof(uint16_t) + static_cast<size_t>(capacity) * sizeof(End_t) +
         IndexCells(capacity) * sizeof(uint16_t);
}

int LeadTable::Slot(const Cgarden_steps& plan, int first, int second) {
  const GardenPlanStep_t& zero = plan.step[0];
  const GardenPlanStep_t& act = plan.step[first];
  if (first < 1 || second <= first || second >= kSeasonSteps) return -1;
  if (zero.w < 0 || zero.w > 3 || zero.o < 0 || zero.o > 3) return -1;
  if (act.w < 0 || act.w > 5 || act.o < 0 || act.o > 5) return -1;
  // Pairs 1 <= first < second <= 39, numbered by second, then first. Along
  // the sequence step 0 changes fastest, then the first action: neighbours.
  const int pair = (second - 1) * (second - 2) / 2 + (first - 1);
  const int act_value = act.w + 6 * act.o + (act.s ? 36 : 0);
  return (pair * kActionValues + act_value) * kZeroValues + Digit0Index(zero);
}

bool LeadTable::Find(int slot, Levels_t* s, int* death) const {
  const uint16_t held = slots_[slot].load(std::memory_order_acquire);
  if (held == 0) return false;
  const End_t& end = ends_[held - 1];
  *s = end.s;
  *death = end.death;
  return true;
}

void LeadTable::Store(int slot, const Levels_t& s, int death) {
  End_t end;
  end.s = s;
  end.death = death;
  const int id = Intern(end);
  if (id < 0) return;
  // Threads storing the same slot store the same end: any may win.
  slots_[slot].store(static_cast<uint16_t>(id + 1), std::memory_order_release);
}

int LeadTable::Intern(const End_t& end) {
  const uint64_t h = HashState(end.s, static_cast<uint64_t>(end.death));
  for (uint64_t probe = 0; probe <= index_mask_; ++probe) {
    std::atomic<uint16_t>& cell = index_[(h + probe) & index_mask_];
    uint16_t held = cell.load(std::memory_order_acquire);
    if (held == 0) {
      // Write the end into a fresh number, then publish it here. If another
      // thread took the cell first, that number is lost: harmless. Once
      // the room is used up the count stops growing (but for threads racing
      // past the test), so it cannot overflow.
      if (end_count_.load(std::memory_order_relaxed) >= capacity_) return -1;
      const int id = end_count_.fetch_add(1, std::memory_order_relaxed);
      if (id >= capacity_) return -1;
      ends_[id] = end;
      if (cell.compare_exchange_strong(held, static_cast<uint16_t>(id + 1),
                                       std::memory_order_release,
                                       std::memory_order_acquire)) {
        return id;
      }
    }
    const End_t& known = ends_[held - 1];
    if (known.death == end.death && SameBits(known.s, end.s)) return held - 1;
  }
  return -1;
}
