/*
 * Sizes memos to a share of the processor's second-level cache, lays each one's two tables out in
 * zeroed memory and empties them by changing a stamp. No entry is ever constructed: zero bytes
 * carry stamp 0, which matches no memo's stamp, since those start at 1. Memos made together co-own
 * one block but use separate stretches of it.
 */
#include "fast/season_memo.h"

#include <unistd.h>

#include <type_traits>
#include <utility>

namespace thistle {

static_assert(std::is_trivial<SeasonMemo::Entry_t>::value, "entries live in zeroed memory");
static_assert(sizeof(SeasonMemo::Entry_t) == 112, "the stamp fits the entry's padding");
static_assert(sizeof(SeasonMemo::LeadEntry_t) == 64, "a lead entry is one cache line");
static_assert(std::is_trivially_copyable<SeasonMemo::LeadEntry_t>::value, "in plain memory");

namespace {

constexpr size_t kLine = 64;

// `bytes` of zeros, kept by the memos that share them.
std::shared_ptr<void> SharedZeroedMemory(size_t bytes, bool huge_pages) {
  ZeroedMemory_t memory = ZeroedMemory(bytes, 1, huge_pages);
  // Copied out first, because release() gives up the memory but the shared pointer still needs its
  // deleter.
  const FreeMemory_t free = memory.get_deleter();
  return std::shared_ptr<void>(memory.release(), free);
}

// `block` raised to the next cache line's start.
char* OnLine(void* block) {
  // Moves up by at most 63 bytes, which is why callers ask for kLine bytes more than they use.
  const uintptr_t at = reinterpret_cast<uintptr_t>(block);
  return reinterpret_cast<char*>((at + kLine - 1) & ~(kLine - 1));
}

}  // namespace

int SeasonMemo::SlotsWithin(size_t cache_bytes) {
  if (cache_bytes == 0) return kMostSlots;
  // Three quarters of the cache: the lead table's cells and runs, and the
  // stack, pass through it too.
  int slots = kMostSlots;
  // An entry pair takes 112 + 64 = 176 bytes, so for a 512 KiB cache the limit is 393216: 4096
  // slots (720896 bytes) are too many, 2048 (360448) fit.
  while (slots > kLeastSlots && static_cast<size_t>(slots) * kEntryBytes > cache_bytes / 4 * 3) {
    slots /= 2;
  }
  return slots;
}

int SeasonMemo::CoreSlots() {
  static const int slots = [] {
    long bytes = 0;
#if defined(_SC_LEVEL2_CACHE_SIZE)
    bytes = sysconf(_SC_LEVEL2_CACHE_SIZE);
#endif
    return SlotsWithin(bytes > 0 ? static_cast<size_t>(bytes) : 0);
  }();
  return slots;
}

size_t SeasonMemo::Bytes(int slots) {
  const size_t bytes = static_cast<size_t>(slots) * kEntryBytes;
  return (bytes + kLine - 1) & ~(kLine - 1);
}

// One spare line's room to start on one.
SeasonMemo::SeasonMemo(int slots)
    : memory_(SharedZeroedMemory(Bytes(slots) + kLine, false)),
      mask_(static_cast<uint64_t>(slots) - 1),
      slots_(static_cast<size_t>(slots)) {
  Place(OnLine(memory_.get()));
}

SeasonMemo::SeasonMemo(int slots, std::shared_ptr<void> memory, char* block)
    : memory_(std::move(memory)),
      mask_(static_cast<uint64_t>(slots) - 1),
      slots_(static_cast<size_t>(slots)) {
  Place(block);
}

void SeasonMemo::Place(char* block) {
  leads_ = reinterpret_cast<LeadEntry_t*>(block);
  // The lead entries need 64-byte alignment, so they come first; their whole lines leave this
  // table aligned too.
  entries_ = reinterpret_cast<Entry_t*>(block + slots_ * sizeof(LeadEntry_t));
}

std::vector<std::unique_ptr<SeasonMemo>> SeasonMemo::Many(int count, int slots) {
  std::vector<std::unique_ptr<SeasonMemo>> memos;
  if (count <= 0) return memos;
  const size_t bytes = Bytes(slots);
  const std::shared_ptr<void> memory = SharedZeroedMemory(
      static_cast<size_t>(count) * bytes + kLine, true);
  char* const start = OnLine(memory.get());
  for (int i = 0; i < count; ++i) {
    memos.emplace_back(new SeasonMemo(slots, memory, start + static_cast<size_t>(i) * bytes));
  }
  return memos;
}

void SeasonMemo::Clear() {
  // Entries with an older stamp miss from now on, without being touched.
  if (++stamp_ != 0) return;
  // After 2^32 stamps, one real clearing, and the stamps start over.
  memset(static_cast<void*>(entries_), 0, slots_ * sizeof(Entry_t));
  memset(static_cast<void*>(leads_), 0, slots_ * sizeof(LeadEntry_t));
  stamp_ = 1;
}

}  // namespace thistle
