#include "fast/lead_table.h"

#include <algorithm>
#include <type_traits>

LeadTable::Cells_t LeadTable::ZeroedCells(size_t count) {
  // An atomic 16-bit cell is its plain value, lock-free: zero bytes are a
  // cell holding 0.
  static_assert(sizeof(std::atomic<uint16_t>) == sizeof(uint16_t) &&
                    std::atomic<uint16_t>::is_always_lock_free,
                "a cell is its value");
  // Every worker reads the cells at random from the start of a pass, and
  // the first write to a page that was read before remaps it and flushes
  // the TLB of every thread: in huge pages that happens a few times a
  // table rather than hundreds.
  ZeroedMemory_t memory = ZeroedMemory(count, sizeof(std::atomic<uint16_t>), true);
  const FreeMemory_t free = memory.get_deleter();
  return Cells_t(static_cast<std::atomic<uint16_t>*>(memory.release()), free);
}

namespace {

std::atomic<uint64_t> g_tables_made{0};

}  // namespace

LeadTable::LeadTable(int states)
    : capacity_(std::min(std::max(states, 1), kMostStates)),
      serial_(g_tables_made.fetch_add(1, std::memory_order_relaxed) + 1),
      slots_(ZeroedCells(kSlots)),
      ends_memory_(ZeroedMemory(static_cast<size_t>(capacity_), sizeof(End_t), true)),
      ends_(static_cast<End_t*>(ends_memory_.get())) {
  static_assert(kMostStates < 65536, "numbers plus one fit 16 bits");
  // Each end is written before it is read, in memory that starts zeroed.
  static_assert(std::is_trivially_copyable<End_t>::value &&
                    std::is_trivially_default_constructible<End_t>::value,
                "ends live in zeroed memory");
  const size_t cells = IndexCells(capacity_);
  index_ = ZeroedCells(cells);
  index_mask_ = cells - 1;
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

int LeadTable::Store(int slot, const Levels_t& s, int death) {
  End_t end;
  end.s = s;
  end.death = death;
  const int id = Intern(end);
  if (id < 0) return -1;
  // Threads storing the same slot store the same end: any may win.
  slots_[slot].store(static_cast<uint16_t>(id + 1), std::memory_order_release);
  return id;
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
      if (end_count_.n.load(std::memory_order_relaxed) >= capacity_) return -1;
      const int id = end_count_.n.fetch_add(1, std::memory_order_relaxed);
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
