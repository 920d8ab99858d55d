#include "fast/season_memo.h"

SeasonMemo::SeasonMemo(int slots)
    : entries_(static_cast<size_t>(slots)), mask_(static_cast<uint64_t>(slots) - 1) {
  Clear();
}

void SeasonMemo::Clear() {
  for (Entry_t& e : entries_) e.death = kEmpty;
}
