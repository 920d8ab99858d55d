#ifndef THISTLE_FAST_SEASON_MEMO_H_
#define THISTLE_FAST_SEASON_MEMO_H_

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fast/levels.h"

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

  static constexpr int kMostSlots = 1 << 12;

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

  // A slot claimed by a season that missed: Fill completes it.
  class Claim_t {
   private:
    friend class SeasonMemo;
    Entry_t* entry = nullptr;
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
    return false;
  }

  // Completes a claim with the season's end. Claims of one season share its
  // end, so a slot taken over by a later claim of the same season is filled
  // by whichever comes first, with the same value.
  void Fill(const Claim_t& claim, const Levels_t& end, int death) {
    // Filled already by an earlier claim of the same season on this slot.
    if (claim.entry->death != kEmpty) return;
    claim.entry->end = end;
    claim.entry->death = death;
  }

  // Forgets every entry: a new stamp, which no entry holds yet.
  void Clear();

  // Bytes of one entry, for sizing memos.
  static constexpr size_t kEntryBytes = sizeof(Entry_t);

 private:
  struct Free_t {
    void operator()(Entry_t* p) const { std::free(p); }
  };
  // Zeroed by the system as it is first touched (stamp 0: no entry), so
  // that the thread that uses the memo touches it, not the one that makes
  // it: making fifteen memos one after the other took milliseconds.
  std::unique_ptr<Entry_t[], Free_t> entries_;
  uint64_t mask_;
  size_t slots_;
  uint32_t stamp_ = 1;
};

#endif  // THISTLE_FAST_SEASON_MEMO_H_
