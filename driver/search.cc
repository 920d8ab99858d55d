#include "driver/search.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "driver/evaluate.h"
#include "driver/fast_season.h"
#include "driver/setup.h"
#include "model/thistle_state.h"
#include "plan/garden_steps.h"

int32_t g_skiprun = 1;

namespace {

// The stride rule: back to 1 after a new result, else one more up to the cap.
void AdjustStride(bool is_new) {
  if (is_new) {
    g_skiprun = 1;
  } else if (g_skiprun < g_skiprunMAX) {
    ++g_skiprun;
  }
}

// One pass, evaluated plan by plan exactly as written down.
void RunPassReference(FILE* out) {
  for (;;) {
    AdjustStride(EvaluatePlan(out));
    for (int32_t i = 0; i < g_skiprun; ++i) {
      if (garden_steps.NextSeq_d()) return;
    }
    if (ferror(out)) return;
  }
}

// One pass with the fast season; the sequence moves by whole strides.
void RunPassFast(FILE* out) {
  // Both are large; they live for the pass, not per evaluation.
  std::unique_ptr<FastSeason> season(new FastSeason());
  std::unique_ptr<SeasonMemo> memo(new SeasonMemo());
  for (;;) {
    season->Grow(garden_steps, FastSeason::DigitSteps(garden_steps), &thistle_state,
                 memo.get());
    bool is_new = thistle_state.isMatch();
    if (is_new) PrintResultLine(thistle_state, garden_steps, out);
    AdjustStride(is_new);
    if (garden_steps.NextSeqBy(g_skiprun)) return;
    if (is_new && ferror(out)) return;
  }
}

void RunPass(const SearchOptions_t& options, FILE* out) {
  if (options.evaluator == Evaluator_t::kReference) {
    RunPassReference(out);
  } else {
    RunPassFast(out);
  }
}

Status WriteStatus(FILE* out) {
  if (fflush(out) != 0 || ferror(out)) {
    return Status::Error(std::string("cannot write results: ") + strerror(errno));
  }
  return Status::Ok();
}

}  // namespace

Status RunSearch(const SearchOptions_t& options, FILE* out) {
  memset(g_hashtable, 0, sizeof g_hashtable);

  fputs("No Sun:\n", out);
  g_SunOpenLevel = 0;
  g_SunClosedLevel = 0;
  RunPass(options, out);
  Status status = WriteStatus(out);
  if (!status.ok()) return status;

  for (int32_t& p : garden_steps.pos) p = kParkingStep;
  fputs("Sun High:\n", out);
  g_SunOpenLevel = 99;
  g_SunClosedLevel = 33;
  RunPass(options, out);
  return WriteStatus(out);
}
