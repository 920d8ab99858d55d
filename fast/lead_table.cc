#include "fast/lead_table.h"

#include <algorithm>
#include <cassert>
#include <type_traits>

#include "model/season.h"

namespace thistle {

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

LeadTable::EndStore_t::EndStore_t(int states, End_t* ends_at, std::atomic<uint16_t>* index_at)
    : capacity(states), ends(ends_at), index(index_at), index_mask(IndexCells(states) - 1) {
  static_assert(kMostStates < 65536, "numbers plus one fit 16 bits");
  // Each end is written before it is read, in memory that starts zeroed.
  static_assert(std::is_trivial<End_t>::value, "ends live in zeroed memory");
}

size_t LeadTable::EndStore_t::IndexCells(int capacity) {
  // The index stays at most half full.
  size_t cells = 1;
  while (cells < 2 * static_cast<size_t>(capacity)) cells *= 2;
  return cells;
}

size_t LeadTable::RunBlockBytes() {
  return (size_t{1} << kRunSlotBits) * sizeof(std::atomic<uint32_t>) +
         static_cast<size_t>(kRunStates) * sizeof(End_t) +
         EndStore_t::IndexCells(kRunStates) * sizeof(std::atomic<uint16_t>);
}

namespace {

int Capacity(int states) { return std::min(std::max(states, 1), LeadTable::kMostStates); }

}  // namespace

LeadTable::LeadTable(int states)
    : serial_(g_tables_made.fetch_add(1, std::memory_order_relaxed) + 1),
      slots_(ZeroedCells(kSlots)),
      lead_ends_memory_(ZeroedMemory(static_cast<size_t>(Capacity(states)), sizeof(End_t), true)),
      lead_index_(ZeroedCells(EndStore_t::IndexCells(Capacity(states)))),
      lead_ends_(Capacity(states), static_cast<End_t*>(lead_ends_memory_.get()), lead_index_.get()),
      run_block_(ZeroedMemory(RunBlockBytes(), 1, true)),
      runs_(static_cast<std::atomic<uint32_t>*>(run_block_.get())),
      run_ends_(kRunStates, reinterpret_cast<End_t*>(runs_ + (size_t{1} << kRunSlotBits)),
                reinterpret_cast<std::atomic<uint16_t>*>(
                    reinterpret_cast<End_t*>(runs_ + (size_t{1} << kRunSlotBits)) + kRunStates)) {
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                    std::atomic<uint32_t>::is_always_lock_free,
                "a run's word is its value");
  static_assert(alignof(End_t) <= alignof(uint32_t) && sizeof(End_t) % sizeof(uint16_t) == 0,
                "the block's parts are aligned");
}

size_t LeadTable::Bytes(int states) {
  const int capacity = Capacity(states);
  return kSlots * sizeof(uint16_t) + static_cast<size_t>(capacity) * sizeof(End_t) +
         EndStore_t::IndexCells(capacity) * sizeof(uint16_t) + RunBlockBytes();
}

int LeadTable::Store(int slot, const Levels_t& s, int death) {
  End_t end;
  end.s = s;
  end.death = death;
  const int id = lead_ends_.Intern(end);
  if (id < 0) return -1;
  // Threads storing the same slot store the same end: any may win.
  slots_[slot].store(static_cast<uint16_t>(id + 1), std::memory_order_release);
  return id;
}

void LeadTable::StoreRun(int from, int record, int ticks, const Levels_t& s) {
  assert(from >= 0 && from < kMostStates && record >= 0 && record < kRunRecords);
  assert(ticks >= 0 && ticks <= kSeasonSteps);
  End_t end;
  end.s = s;
  end.death = kSurvived;
  const int id = run_ends_.Intern(end);
  if (id < 0) return;
  const uint32_t key = RunKey(from, record);
  const uint32_t word = ((key >> kRunSlotBits) + 1) << kRunTagShift |
                        static_cast<uint32_t>(ticks) << kRunTicksShift | static_cast<uint32_t>(id);
  // A run is decided by its key: threads storing one key store one word.
  runs_[key & kRunMask].store(word, std::memory_order_release);
}

int LeadTable::EndStore_t::Intern(const End_t& end) {
  const uint64_t h = HashState(end.s, static_cast<uint64_t>(end.death));
  for (uint64_t probe = 0; probe <= index_mask; ++probe) {
    std::atomic<uint16_t>& cell = index[(h + probe) & index_mask];
    uint16_t held = cell.load(std::memory_order_acquire);
    if (held == 0) {
      // Write the end into a fresh number, then publish it here. If another
      // thread took the cell first, that number is lost: harmless. Once
      // the room is used up the count stops growing (but for threads racing
      // past the test), so it cannot overflow.
      if (count.n.load(std::memory_order_relaxed) >= capacity) return -1;
      const int id = count.n.fetch_add(1, std::memory_order_relaxed);
      if (id >= capacity) return -1;
      ends[id] = end;
      if (cell.compare_exchange_strong(held, static_cast<uint16_t>(id + 1),
                                       std::memory_order_release, std::memory_order_acquire)) {
        return id;
      }
    }
    const End_t& known = ends[held - 1];
    if (known.death == end.death && SameBits(known.s, end.s)) return held - 1;
  }
  return -1;
}

}  // namespace thistle
