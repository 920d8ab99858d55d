#ifndef THISTLE_RESUME_CHECKPOINT_CHECK_H_
#define THISTLE_RESUME_CHECKPOINT_CHECK_H_

#include <string>

#include "base/status.h"
#include "resume/checkpoint.h"
#include "search/settings.h"

namespace thistle {

// Fails, naming the line at fault, when a checkpoint that reads well holds
// a state that no run of its setup can be in: every invariant the search
// keeps of its cursor (the plan sequence's digits, their records and
// positions, the advances, the stride) and of the counts (evaluations,
// results, passes) is checked against the setup's length and roughness.
// A state a search saved always passes.
Status CheckCheckpointState(const Checkpoint_t& checkpoint);

// Fails when `checkpoint` is of another setup than `values` (read from
// `setup_name`), naming the first line that differs.
Status CheckSameSetup(const Checkpoint_t& checkpoint, const SetupValues_t& values,
                      const std::string& setup_name);

}  // namespace thistle

#endif  // THISTLE_RESUME_CHECKPOINT_CHECK_H_
