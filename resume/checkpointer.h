#ifndef THISTLE_RESUME_CHECKPOINTER_H_
#define THISTLE_RESUME_CHECKPOINTER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"
#include "resume/checkpoint_store.h"
#include "resume/counted_output.h"
#include "search/search_state.h"
#include "search/settings.h"

namespace thistle {

// Saves the state of a running search: at an interval, at pass boundaries
// and when asked. Each save first pushes the output to disk, so that a
// checkpoint never covers bytes that could still be lost.
class Checkpointer {
 public:
  Checkpointer(CheckpointStore* store, CountedOutput* output, const SetupValues_t& values,
               bool output_to_file, std::string output_format, double every_seconds,
               double now_seconds);

  // The search's save hook: saves at a boundary, or when the last save is
  // at least the interval old.
  Status Offer(const SearchState_t& state, bool boundary, double now_seconds);

  // Saves now; fails with "cannot write checkpoint 'FILE': ..." or the
  // output's own failure.
  Status Save(const SearchState_t& state, double now_seconds);

  // When the last save was made.
  double last_save() const { return last_save_; }

 private:
  CheckpointStore* store_;
  CountedOutput* output_;
  std::vector<int32_t> setup_;
  bool output_to_file_;
  std::string output_format_;
  double every_;
  double last_save_;
};

}  // namespace thistle

#endif  // THISTLE_RESUME_CHECKPOINTER_H_
