#ifndef THISTLE_SEARCH_KNOWN_KEYS_H_
#define THISTLE_SEARCH_KNOWN_KEYS_H_

#include <cstdint>
#include <vector>

#include "model/thistle_state.h"

namespace thistle {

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
