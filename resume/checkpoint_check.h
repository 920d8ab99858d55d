#ifndef THISTLE_RESUME_CHECKPOINT_CHECK_H_
#define THISTLE_RESUME_CHECKPOINT_CHECK_H_

#include <cstddef>

#include "base/status.h"
#include "resume/checkpoint.h"
#include "search/settings.h"

// Values of the setup a checkpoint holds: the setup file's, line by line.
constexpr size_t kCheckpointSetupValues = kSetupLines;

// Fails, naming the line at fault, when a checkpoint that reads well holds
// a state that no run of its setup can be in: every invariant the search
// keeps of its cursor (the plan sequence's digits, their records and
// positions, the advances, the stride) and of the counts (evaluations,
// results, passes) is checked against the setup's length and roughness.
// A state a search saved always passes.
Status CheckCheckpointState(const Checkpoint_t& checkpoint);

#endif  // THISTLE_RESUME_CHECKPOINT_CHECK_H_
