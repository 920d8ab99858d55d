#include "driver/search.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "driver/evaluate.h"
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

Status WriteStatus(FILE* out) {
  if (fflush(out) != 0 || ferror(out)) {
    return Status::Error(std::string("cannot write results: ") + strerror(errno));
  }
  return Status::Ok();
}

}  // namespace

Status RunSearch(const SearchOptions_t& options, FILE* out) {
  (void)options;
  memset(g_hashtable, 0, sizeof g_hashtable);

  fputs("No Sun:\n", out);
  g_SunOpenLevel = 0;
  g_SunClosedLevel = 0;
  RunPassReference(out);
  Status status = WriteStatus(out);
  if (!status.ok()) return status;

  for (int32_t& p : garden_steps.pos) p = kParkingStep;
  fputs("Sun High:\n", out);
  g_SunOpenLevel = 99;
  g_SunClosedLevel = 33;
  RunPassReference(out);
  return WriteStatus(out);
}
