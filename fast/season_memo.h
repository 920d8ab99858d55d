#ifndef THISTLE_FAST_SEASON_MEMO_H_
#define THISTLE_FAST_SEASON_MEMO_H_

// The season memo: one worker's cache of how seasons ended from a state.

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fast/levels.h"
#include "fast/zeroed_memory.h"

namespace thistle {

// How seasons ended, keyed by the state before an action step and the
// actions from that step on: the rest of a season depends on nothing else.
// A direct-mapped cache: a new key takes its slot over.
//
// Thread safety: none. One memo serves one thread and one set of settings
// (a pass); Clear it before the settings change.
class SeasonMemo {
 public:
  // A memo of `slots` entries, a power of two.
  explicit SeasonMemo(int slots);
  // `count` memos of `slots` entries for as many threads, in one block of
  // memory, in huge pages where the system has them: each thread reads its
  // memo at random from its first season, and the first write to a page
  // read before remaps it and flushes the TLB of every thread, which in
  // small pages happened hundreds of times a memo. The block lives as long
  // as the last of them.
  static std::vector<std::unique_ptr<SeasonMemo>> Many(int count, int slots);

  static constexpr int kMostSlots = 1 << 12;
  static constexpr int kLeastSlots = 1 << 8;

  // Slots for a memo that is to stay within `cache_bytes` of a core's
  // cache with room to spare (a lookup that misses the core's cache costs
  // more than the ticks it saves): a power of two from kLeastSlots to
  // kMostSlots; kMostSlots when the size is not known (0).
  static int SlotsWithin(size_t cache_bytes);
  // SlotsWithin this machine's second-level cache, as the system reports
  // it (kMostSlots where it does not).
  static int CoreSlots();

  // Actions (steps with a record) a key can hold.
  static constexpr int kMaxActions = 4;

  // The actions from a step on, 16 bits each from the lowest: step (6
  // bits), w (4), o (4), toggle (1). Records whose w or o does not fit are
  // not memoised.
  static constexpr int kActionBits = 16;

  struct Key_t {
    float v[kLevelCount];  // state before the first of the actions
    uint64_t actions;
  };
  struct Entry_t {
    Key_t key;
    Levels_t end;
    int32_t death;   // step of death or kSurvived; kEmpty while unfilled
    uint32_t stamp;  // the memo's stamp when the key was claimed
  };
  static constexpr int32_t kEmpty = -2;

  // An entry keyed by the number a lead table gave the state: one word,
  // hashed and compared at once, and one cache line.
  struct alignas(64) LeadEntry_t {
    uint64_t key;  // the table's number of the state plus one, above the actions
    Levels_t end;
    int32_t death;
    uint32_t stamp;
  };
  // Actions of at most three records leave room for the number above them.
  static constexpr int kLeadKeyShift = 48;

  // A slot claimed by a season that missed: Fill completes it. Set by the
  // Lookup that missed, and left unset before: a season keeps room for
  // kMaxActions of them and uses few.
  class Claim_t {
   private:
    friend class SeasonMemo;
    Entry_t* entry;
    LeadEntry_t* lead;
  };

  // Looks up the end of a season that is in state `s` just before the
  // actions `actions`. On a hit, copies the end state and the step of death
  // (or kSurvived) out and returns true. On a miss, claims the key's slot
  // for it, sets *claim and returns false: the season, once grown, gives its
  // end to Fill.
  // Inline: it runs once or more per evaluation.
  bool Lookup(const Levels_t& s, uint64_t actions, Levels_t* end, int* death, Claim_t* claim) {
    Entry_t* e = &entries_[HashState(s, actions) & mask_];
    if (e->stamp == stamp_ && e->death != kEmpty && e->key.actions == actions &&
        // The bits, on purpose: a state is its levels' bits.
        // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison)
        memcmp(e->key.v, s.v, sizeof s.v) == 0) {
      *end = e->end;
      *death = e->death;
      return true;
    }
    memcpy(e->key.v, s.v, sizeof s.v);
    e->key.actions = actions;
    e->death = kEmpty;
    e->stamp = stamp_;
    claim->entry = e;
    claim->lead = nullptr;
    return false;
  }

  // Lookup for a state that the lead table of serial `table`
  // knows as end `number`, with `actions` below 2^kLeadKeyShift: the same
  // state has the same number there, so the number keys it.
  bool LookupLead(uint64_t table, int number, uint64_t actions, Levels_t* end, int* death,
                  Claim_t* claim) {
    if (table != lead_table_) {
      // Numbers of another table name other states: start afresh.
      Clear();
      lead_table_ = table;
    }
    const uint64_t key = static_cast<uint64_t>(number + 1) << kLeadKeyShift | actions;
    // The number sits in the key's top bits: fold them down before and
    // after the multiplication, so that every bit reaches the slot's.
    uint64_t h = (key ^ key >> 32) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
    LeadEntry_t* e = &leads_[h & mask_];
    if (e->stamp == stamp_ && e->key == key && e->death != kEmpty) {
      *end = e->end;
      *death = e->death;
      return true;
    }
    e->key = key;
    e->death = kEmpty;
    e->stamp = stamp_;
    claim->entry = nullptr;
    claim->lead = e;
    return false;
  }

  // Completes a claim with the season's end. Claims of one season share its
  // end, so a slot taken over by a later claim of the same season is filled
  // by whichever comes first, with the same value.
  void Fill(const Claim_t& claim, const Levels_t& end, int death) {
    if (claim.lead != nullptr) {
      claim.lead->end = end;
      claim.lead->death = death;
      return;
    }
    // Filled already by an earlier claim of the same season on this slot.
    if (claim.entry->death != kEmpty) return;
    claim.entry->end = end;
    claim.entry->death = death;
  }

  // Forgets every entry: a new stamp, which no entry holds yet. (A memo
  // that meets another lead table in LookupLead forgets by itself.)
  void Clear();

  // Bytes of one slot of each kind, for sizing memos.
  static constexpr size_t kEntryBytes = sizeof(Entry_t) + sizeof(LeadEntry_t);

 private:
  // A memo of `slots` entries in `block` (zeroed, on a cache line's start,
  // Bytes(slots) long), which `memory` keeps.
  SeasonMemo(int slots, std::shared_ptr<void> memory, char* block);
  // Points the tables into `block`.
  void Place(char* block);
  // Bytes of a memo's block: a whole number of cache lines.
  static size_t Bytes(int slots);

  // In ZeroedMemory (stamp 0: no entry), so that the thread that uses the
  // memo touches it, not the one that makes it: making fifteen memos one
  // after the other took milliseconds.
  std::shared_ptr<void> memory_;
  LeadEntry_t* leads_ = nullptr;  // at the block's start, on a cache line's start
  Entry_t* entries_ = nullptr;    // after them
  uint64_t mask_;
  size_t slots_;
  uint32_t stamp_ = 1;
  uint64_t lead_table_ = 0;  // serial of the table whose numbers key leads_
};

}  // namespace thistle

#endif  // THISTLE_FAST_SEASON_MEMO_H_
