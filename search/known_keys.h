#ifndef THISTLE_SEARCH_KNOWN_KEYS_H_
#define THISTLE_SEARCH_KNOWN_KEYS_H_

// The result keys already reported, for the committer and for a chunk's
// speculation.

#include <cstddef>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "model/thistle_state.h"

namespace thistle {

// The seven-bit numbers with their bits in the other order: a level's bit
// in a mask of levels A..T goes from A at bit 0 up, its weight in a key
// from A at the top down.
struct ReversedOutputs_t {
  uint8_t of[1 << kOutputCount];
};
inline constexpr ReversedOutputs_t kReversedOutputs = [] {
  ReversedOutputs_t r{};
  for (int m = 0; m < (1 << kOutputCount); ++m) {
    for (int i = 0; i < kOutputCount; ++i) {
      if ((m >> i) & 1) r.of[m] = static_cast<uint8_t>(r.of[m] | 1 << (kOutputCount - 1 - i));
    }
  }
  return r;
}();

// The result key of `plant` (Value) when some output reaches the match
// level (ReachesMatchLevel), else -1: what the search asks of every plan it
// evaluates. Inline, as they are.
inline int MatchKey(const Cthistle_state& plant) {
#if defined(__SSE2__)
  // Two compares of four levels each instead of a branch for each level's
  // code: sun A B C and F N P T, the pieces in which the fast season
  // stores a plant (so that the loads take them straight from the stores).
  static_assert(offsetof(Cthistle_state, sun_level) == 16 && offsetof(Cthistle_state, F) == 32 &&
                    offsetof(Cthistle_state, T) == 44,
                "the outputs in two pieces of four levels after the sun");
  const char* bytes = reinterpret_cast<const char*>(&plant);
  const __m128 low = _mm_loadu_ps(reinterpret_cast<const float*>(bytes + 16));
  const __m128 high = _mm_loadu_ps(reinterpret_cast<const float*>(bytes + 32));
  // Bit i for output i (A = 0): the sun's lane drops out at the shift.
  const auto mask = [&low, &high](__m128 level, bool at_least) {
    const __m128 lo = at_least ? _mm_cmpge_ps(low, level) : _mm_cmpgt_ps(low, level);
    const __m128 hi = at_least ? _mm_cmpge_ps(high, level) : _mm_cmpgt_ps(high, level);
    return _mm_movemask_ps(lo) >> 1 | _mm_movemask_ps(hi) << 3;
  };
  const int match = mask(_mm_set1_ps(kMatchLevel), true);
  if (match == 0) return -1;
  const int middle = mask(_mm_set1_ps(kMiddleLevel), false);
  // A code is 2 for "above the middle" plus 1 for "at the match level".
  return 2 * kReversedOutputs.of[middle] + kReversedOutputs.of[match];
#else
  return plant.ReachesMatchLevel() ? plant.Value() : -1;
#endif
}

// The set of result keys reported so far, one bit per key.
class KnownKeys {
 public:
  static constexpr int kWords = (kResultKeyCount + 63) / 64;

  bool Has(int key) const { return (words_[key >> 6] >> (key & 63)) & 1; }
  void Add(int key) { words_[key >> 6] |= uint64_t{1} << (key & 63); }
  int Count() const {
    int n = 0;
    for (uint64_t w : words_) n += __builtin_popcountll(w);
    return n;
  }
  uint64_t word(int i) const { return words_[i]; }
  void set_word(int i, uint64_t w) { words_[i] = w; }

  bool operator==(const KnownKeys& o) const {
    for (int i = 0; i < kWords; ++i) {
      if (words_[i] != o.words_[i]) return false;
    }
    return true;
  }
  bool operator!=(const KnownKeys& o) const { return !(*this == o); }

 private:
  uint64_t words_[kWords] = {};
};

// The keys a speculative chunk of the search takes as known: those
// committed when it was launched, and the candidate keys of the resolved
// chunks before it in the chain (a handful at most).
struct ChunkKeys_t {
  KnownKeys known;
  std::vector<int> pending;

  bool Has(int key) const {
    if (known.Has(key)) return true;
    for (int k : pending) {
      if (k == key) return true;
    }
    return false;
  }
};

}  // namespace thistle

#endif  // THISTLE_SEARCH_KNOWN_KEYS_H_
