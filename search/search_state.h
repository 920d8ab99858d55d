#ifndef THISTLE_SEARCH_SEARCH_STATE_H_
#define THISTLE_SEARCH_SEARCH_STATE_H_

#include <cstdint>

#include "search/cursor.h"
#include "search/known_keys.h"

namespace thistle {

// Everything a search needs to go on from a point, as a value: what has
// been reported, and where the plan sequence stands. A search started from
// a state goes on exactly as the search that left it would have.
struct SearchState_t {
  // 0 before the first pass's header is written; 1 or 2 while in that
  // pass (its header written); kDone once both passes are over.
  static constexpr int kDone = 3;
  int pass = 0;
  // The next plan to evaluate in the pass, its stride and the advances so
  // far in the pass. Done only when the search stopped right after the
  // pass's last plan; started from there, it hands over to the next pass.
  Cursor_t cursor;
  KnownKeys known;                // result keys reported in the run
  uint64_t evaluations = 0;       // plans evaluated in the run
  uint64_t pass_evaluations = 0;  // plans evaluated in this pass
  uint64_t results = 0;           // result lines written in the run

  bool complete() const { return pass == kDone; }
  bool operator==(const SearchState_t& o) const {
    return pass == o.pass && cursor == o.cursor && known == o.known &&
           evaluations == o.evaluations && pass_evaluations == o.pass_evaluations &&
           results == o.results;
  }
  bool operator!=(const SearchState_t& o) const { return !(*this == o); }
};

// Moves a cursor at the end of a pass's sequence to the start of the
// next pass's: every digit parked, the stride carried over.
inline void ParkCursor(Cursor_t* c) {
  for (int32_t& p : c->plan.pos) p = kParkingStep;
  c->calls = 0;
  c->done = false;
}

// Moves the state into pass `pass` at the start of its sequence (see
// ParkCursor).
inline void EnterPass(int pass, SearchState_t* state) {
  state->pass = pass;
  ParkCursor(&state->cursor);
  state->pass_evaluations = 0;
}

}  // namespace thistle

#endif  // THISTLE_SEARCH_SEARCH_STATE_H_
