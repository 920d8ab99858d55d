#ifndef THISTLE_SEARCH_CHUNK_EVAL_H_
#define THISTLE_SEARCH_CHUNK_EVAL_H_

// One chunk's evaluations and what it found, the same on every executor.

#include <atomic>
#include <cstdint>

#include "fast/fast_season.h"
#include "fast/lead_table.h"
#include "fast/season_memo.h"
#include "model/thistle_state.h"
#include "search/cursor.h"
#include "search/known_keys.h"
#include "search/pass_context.h"
#include "search/settings.h"

namespace thistle {

// What one chunk of speculative evaluations found: written by whoever
// evaluates it (a worker of the chain, of a span's process), read by the
// chain once the chunk is finished.
struct ChunkOutcome_t {
  uint64_t evaluated = 0;  // plans evaluated, the candidate's included
  bool has_candidate = false;
  Cursor_t candidate;  // cursor at the candidate, before it is stepped
  // Made on worker threads: not from the sun's global (see the plant's
  // constructors); the season overwrites every level.
  Cthistle_state candidate_plant{0};
  Cursor_t end;            // cursor after the chunk (no candidate)
  bool cancelled = false;  // stopped on `cancelled`: the rest is not valid
};

// How often a running chunk looks at its cancel flag, in evaluations.
constexpr uint64_t kChunkCancelCheckEvery = 32;

// Evaluates up to `count` plans of `pass` from `start` with its tables and
// `memo` (the caller's own, or null), on the assumption that none is new:
// the stride grows after each. Stops at the first candidate, a plan
// reaching the match level whose key `known(key)` does not hold, or when
// `cancelled()` says so (asked every kChunkCancelCheckEvery evaluations).
template <typename Known, typename Cancelled>
void EvaluateChunk(const PassContext_t& pass, SeasonMemo* memo, const Cursor_t& start,
                   uint64_t count, const Known& known, const Cancelled& cancelled,
                   ChunkOutcome_t* out) {
  const PassSettings_t& settings = *pass.settings;
  const FastSeason& season = *pass.season;
  LeadTable* const leads = pass.leads;
  Cursor_t c = start;
  Cthistle_state plant(0);  // every level set by the season (see ChunkOutcome_t)
  uint64_t i = 0;
  // The steps of the digits that act, kept as the cursor moves.
  uint64_t acts = FastSeason::DigitSteps(c.plan, settings.digits);
  PlanDigits_t digits;
  out->has_candidate = false;
  out->cancelled = false;
  while (i < count && !c.done) {
    if (i % kChunkCancelCheckEvery == 0 && cancelled()) {
      out->cancelled = true;
      break;
    }
    season.Grow(c.plan, acts, &plant, memo, leads, &digits);
    ++i;
    const int key = MatchKey(plant);
    if (key >= 0 && !known(key)) {
      out->has_candidate = true;
      out->candidate = c;
      out->candidate_plant = plant;
      break;
    }
    StepCursorActs(&c, false, settings, &acts, &digits);
  }
  out->evaluated = i;
  out->end = c;
}

}  // namespace thistle

#endif  // THISTLE_SEARCH_CHUNK_EVAL_H_
