/*
 * Turns a search state into a stored checkpoint: Offer drops calls that come too early, and Save
 * syncs the output, joins its counters to the state and the setup copied at construction, and
 * hands the result to the store.
 */
#include "resume/checkpointer.h"

#include <utility>

#include "resume/checkpoint.h"

namespace thistle {

Checkpointer::Checkpointer(CheckpointStore* store, CountedOutput* output,
                           const SetupValues_t& values, bool output_to_file,
                           std::string output_format, double every_seconds, double now_seconds)
    : store_(store),
      output_(output),
      setup_(values.lines()),
      output_to_file_(output_to_file),
      output_format_(std::move(output_format)),
      every_(every_seconds),
      last_save_(now_seconds) {}

Status Checkpointer::Offer(const SearchState_t& state, bool boundary, double now_seconds) {
  // With an interval of 60 and the last save at 100, an offer at 159 is dropped and one at 160
  // saves.
  if (!boundary && now_seconds - last_save_ < every_) return Status::Ok();
  return Save(state, now_seconds);
}

Status Checkpointer::Save(const SearchState_t& state, double now_seconds) {
  // 1. Every byte the state counts is on disk before a checkpoint says so.
  Status status = output_->Sync();
  if (!status.ok()) return status;
  // 2. The checkpoint, put in place whole.
  Checkpoint_t checkpoint;
  checkpoint.setup = setup_;
  checkpoint.state = state;
  checkpoint.output_to_file = output_to_file_;
  checkpoint.output_format = output_format_;
  // Read after Sync, whose flush can still move both counters.
  checkpoint.output_bytes = output_->bytes();
  checkpoint.output_digest = output_->digest();
  status = store_->Save(checkpoint);
  if (!status.ok()) {
    return Status::Error("cannot write checkpoint '" + store_->path() + "': " + status.message());
  }
  // A failed save does not restart the interval.
  last_save_ = now_seconds;
  return Status::Ok();
}

}  // namespace thistle
