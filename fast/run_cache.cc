/*
 * Remembers what finished runs left, in a table of slots that threads share without locks. Find
 * and Store build the same meta word from step and record, hash it with the starting state and so
 * land on the same slot, which holds one run at a time. The entry's count guards its words: Store
 * keeps it odd while it writes, and Find discards what it read if the count moved meanwhile.
 */
#include "fast/run_cache.h"

#include <cstring>

#include "model/season.h"

// Doubles while the result still fits, as the slot mask needs a power of two: with entries of 128
// bytes, 1000 bytes give 4. A budget below one entry still gives one.
size_t RunCache::EntriesFor(size_t bytes) {
  size_t entries = 1;
  while (2 * entries * sizeof(Entry_t) <= bytes) entries *= 2;
  return entries;
}

size_t RunCache::Bytes(size_t bytes) { return EntriesFor(bytes) * sizeof(Entry_t); }

RunCache::RunCache(size_t bytes) {
  const size_t entries = EntriesFor(bytes);
  entries_.reset(new Entry_t[entries]);
  mask_ = entries - 1;
  Clear();
}

void RunCache::Clear() {
  for (uint64_t i = 0; i <= mask_; ++i) {
    Entry_t& e = entries_[i];
    e.count.store(0, std::memory_order_relaxed);
    for (auto& w : e.key) w.store(0, std::memory_order_relaxed);
    e.meta.store(0, std::memory_order_relaxed);  // no key has meta 0
    for (auto& w : e.end) w.store(0, std::memory_order_relaxed);
  }
}

// KeyMeta shifts these values in without masking, so a larger one would spill into its neighbour's
// bits. The unsigned casts make negative values huge, so they fail too.
bool RunCache::Keyable(int from, const GardenPlanStep_t& act) {
  return from >= 0 && from < 64 && static_cast<uint32_t>(act.w) <= 15 &&
         static_cast<uint32_t>(act.o) <= 15;
}

uint32_t RunCache::KeyMeta(int from, const GardenPlanStep_t& act) {
  // Bit 15 marks a key, so that a cleared entry matches none.
  return static_cast<uint32_t>(from) | static_cast<uint32_t>(act.w) << 6 |
         static_cast<uint32_t>(act.o) << 10 | (act.s ? 1u << 14 : 0u) | 1u << 15;
}

bool RunCache::Find(int from, const GardenPlanStep_t& act, const Levels_t& before,
                    Run_t* run) const {
  const uint32_t key_meta = KeyMeta(from, act);
  const Entry_t& e = entries_[HashState(before, key_meta) & mask_];
  const uint64_t count = e.count.load(std::memory_order_acquire);
  if (count & 1) return false;
  uint64_t key[kStateWords], end[kStateWords];
  uint64_t want[kStateWords];
  memcpy(want, &before, sizeof want);
  // Compare the key first: most misses end here.
  const uint64_t meta = e.meta.load(std::memory_order_relaxed);
  if (static_cast<uint32_t>(meta) != key_meta) return false;
  uint64_t diff = 0;
  for (int i = 0; i < kStateWords; ++i) {
    key[i] = e.key[i].load(std::memory_order_relaxed);
    diff |= key[i] ^ want[i];
  }
  if (diff != 0) return false;
  for (int i = 0; i < kStateWords; ++i) end[i] = e.end[i].load(std::memory_order_relaxed);
  // Keeps the loads above from drifting past the second load of count; without it a half-written
  // entry could pass the check.
  std::atomic_thread_fence(std::memory_order_acquire);
  if (e.count.load(std::memory_order_relaxed) != count) return false;
  // 1. The run's state. 2. until (6 bits), still (1), death + 1 (6 bits).
  memcpy(&run->s, end, sizeof end);
  const uint32_t value = static_cast<uint32_t>(meta >> 32);
  run->until = static_cast<int>(value & 63);
  run->still = (value >> 6) & 1;
  run->death = static_cast<int>((value >> 7) & 63) - 1;
  return true;
}

void RunCache::Store(int from, const GardenPlanStep_t& act, const Levels_t& before,
                     const Run_t& run) {
  static_assert(kSurvived == -1, "death + 1 is stored");
  const uint32_t key_meta = KeyMeta(from, act);
  Entry_t& e = entries_[HashState(before, key_meta) & mask_];
  uint64_t count = e.count.load(std::memory_order_relaxed);
  if ((count & 1) ||
      !e.count.compare_exchange_strong(count, count + 1, std::memory_order_relaxed)) {
    return;  // another thread is writing it: let that one have it
  }
  // A reader that picks up a word written below must then see at least the odd count when it loads
  // the count again.
  std::atomic_thread_fence(std::memory_order_release);
  uint64_t key[kStateWords], end[kStateWords];
  memcpy(key, &before, sizeof key);
  memcpy(end, &run.s, sizeof end);
  // A still run until step 20 that survived packs to 20 + 64 + 0 = 84; Find shifts the parts out
  // again and gets death 0 - 1 = -1.
  const uint32_t value = static_cast<uint32_t>(run.until) | (run.still ? 1u << 6 : 0u) |
                         static_cast<uint32_t>(run.death + 1) << 7;
  for (int i = 0; i < kStateWords; ++i) e.key[i].store(key[i], std::memory_order_relaxed);
  for (int i = 0; i < kStateWords; ++i) e.end[i].store(end[i], std::memory_order_relaxed);
  e.meta.store(static_cast<uint64_t>(value) << 32 | key_meta, std::memory_order_relaxed);
  e.count.store(count + 2, std::memory_order_release);
}
