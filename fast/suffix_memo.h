#ifndef THISTLE_FAST_SUFFIX_MEMO_H_
#define THISTLE_FAST_SUFFIX_MEMO_H_

#include <cstdint>
#include <vector>

#include "fast/outcome.h"
#include "plan/garden_steps.h"

// Outcomes of seasons by the number of their lead's end (the state just
// before the second later action, as the lead table numbers it), for one
// set of actions from that step on: the suffix. Along the sequence the
// suffix stands still while step 0 and the first later action sweep (a
// stretch of some two thousand plans), and the ends the sweep reaches are
// few, so most seasons of the stretch end as one before them did. Each of
// the few suffixes used last has a generation number that tags its entries;
// a suffix dropped from them takes its entries with it, since its number
// is never used again. The key is a small number: no state is hashed or
// compared.
//
// Thread safety: none. One memo serves one thread and one set of settings
// (a pass); Clear it before the settings change.
class SuffixMemo {
 public:
  // A memo of `slots` entries (rounded down to a power of two, at least 1).
  explicit SuffixMemo(int slots);

  static constexpr int kMostSlots = 4096;
  static constexpr size_t kEntryBytes = 8;

  // The actions of `plan` at the steps in `steps` (the second later action
  // and every one after it), packed into *suffix; false when they do not
  // fit one word (more than four, or a count above 15).
  static bool Pack(const Cgarden_steps& plan, uint64_t steps, uint64_t* suffix);

  // Makes `suffix` the one Find and Store work for. (A plan whose first
  // later record is empty has another suffix: the sweep alternates between
  // a few.)
  void Use(uint64_t suffix) {
    if (recent_[0].generation != 0 && recent_[0].suffix == suffix) {
      generation_ = recent_[0].generation;
      return;
    }
    // Move the suffix to the front, taking a new number when it was not
    // among the recent ones.
    Recent_t found = {suffix, 0};
    int at = kRecent - 1;
    for (int i = 1; i < kRecent; ++i) {
      if (recent_[i].generation != 0 && recent_[i].suffix == suffix) {
        found = recent_[i];
        at = i;
        break;
      }
    }
    if (found.generation == 0) {
      if (++last_generation_ == 0) {
        // After 2^32 numbers: start over on a cleared memo.
        Clear();
        last_generation_ = 1;
      }
      found.generation = last_generation_;
    }
    for (int i = at; i > 0; --i) recent_[i] = recent_[i - 1];
    recent_[0] = found;
    generation_ = found.generation;
  }

  // The outcome of the season whose lead ended in `end`, under the suffix
  // in use, when known.
  bool Find(int end, Outcome_t* outcome) const {
    const Entry_t& e = entries_[static_cast<uint32_t>(end) & mask_];
    if (e.generation != generation_ || e.end != static_cast<uint16_t>(end)) return false;
    *outcome = e.outcome;
    return true;
  }

  void Store(int end, Outcome_t outcome) {
    Entry_t& e = entries_[static_cast<uint32_t>(end) & mask_];
    e.generation = generation_;
    e.end = static_cast<uint16_t>(end);
    e.outcome = outcome;
  }

  // Forgets every outcome.
  void Clear();

 private:
  struct Entry_t {
    uint32_t generation;  // 0: empty
    uint16_t end;
    Outcome_t outcome;
  };
  static_assert(sizeof(Entry_t) == kEntryBytes, "entries of 8 bytes");

  struct Recent_t {
    uint64_t suffix;
    uint32_t generation;  // 0: none
  };
  static constexpr int kRecent = 4;

  std::vector<Entry_t> entries_;
  uint32_t mask_;
  Recent_t recent_[kRecent];        // most recent first
  uint32_t generation_ = 0;       // of the suffix in use
  uint32_t last_generation_ = 0;  // the last number given out
};

#endif  // THISTLE_FAST_SUFFIX_MEMO_H_
