#ifndef THISTLE_SEARCH_COMMITTER_H_
#define THISTLE_SEARCH_COMMITTER_H_

// The committer: the one place where an evaluation changes the search state and
// the output.

#include <cstdint>

#include "model/thistle_state.h"
#include "plan/garden_steps.h"
#include "search/hooks.h"
#include "search/known_keys.h"
#include "search/result_sink.h"
#include "search/search_state.h"
#include "search/settings.h"

namespace thistle {

// The committing side of one pass: owns nothing, and turns evaluations into
// changes of the search state and output, in sequence order. Used only by
// the thread that runs the search.
class Committer {
 public:
  Committer(const PassSettings_t& settings, const SearchHooks_t& hooks, ResultSink* sink,
            SearchState_t* state)
      : settings_(settings), hooks_(hooks), sink_(sink), state_(state) {}

  const PassSettings_t& settings() const { return settings_; }
  SearchState_t* state() { return state_; }

  // Commits the evaluation of `plan` (the plan at the cursor), whose season
  // left `plant`: counts it and, when it is a new result, records its key
  // and writes it. Returns whether it was new. The cursor is not moved.
  bool Commit(const Cthistle_state& plant, const Cgarden_steps& plan) {
    ++state_->evaluations;
    ++state_->pass_evaluations;
    const int key = MatchKey(plant);
    if (key < 0 || state_->known.Has(key)) return false;
    state_->known.Add(key);
    ++state_->results;
    if (hooks_.before_output) hooks_.before_output();
    sink_->Result(plant, plan, settings_.season.sun(), *state_);
    return true;
  }

  // Counts evaluations committed as not new without looking at them.
  void CountEvaluations(uint64_t n) {
    state_->evaluations += n;
    state_->pass_evaluations += n;
  }

  // Reports the committed state; returns false when the search must stop
  // (a stop request, a failed write or a failed save), leaving `stopped`
  // set for a request and `save_status` for a failed save.
  bool Poll() {
    if (sink_->Failed()) return false;
    if (hooks_.progress) hooks_.progress(Progress());
    if (hooks_.save) {
      save_status_ = hooks_.save(*state_, false);
      if (!save_status_.ok()) return false;
    }
    if (hooks_.stop != nullptr && hooks_.stop->load()) {
      stopped_ = true;
      return false;
    }
    return true;
  }

  bool stopped() const { return stopped_; }
  const Status& save_status() const { return save_status_; }

  // The committed state as the progress hook sees it.
  SearchProgress_t Progress() const {
    SearchProgress_t p;
    p.pass = settings_.pass;
    p.calls = state_->cursor.calls;
    p.pass_calls = settings_.calls;
    p.evaluations = state_->evaluations;
    p.results = state_->results;
    return p;
  }

 private:
  const PassSettings_t& settings_;
  const SearchHooks_t& hooks_;
  ResultSink* sink_;
  SearchState_t* state_;
  bool stopped_ = false;
  Status save_status_;
};

}  // namespace thistle

#endif  // THISTLE_SEARCH_COMMITTER_H_
