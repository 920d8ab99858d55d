#ifndef THISTLE_RESUME_CHECKPOINT_STORE_H_
#define THISTLE_RESUME_CHECKPOINT_STORE_H_

#include <string>
#include <vector>

#include "base/status.h"
#include "resume/checkpoint.h"

namespace thistle {

// A checkpoint file and the one before it (PATH.prev), which stands in
// when the file is damaged. The file itself is never missing once the
// first checkpoint is written: the previous one is copied to PATH.prev
// before the new one replaces it, each atomically (through PATH.prev.tmp
// and PATH.tmp).
class CheckpointStore {
 public:
  explicit CheckpointStore(std::string path) : path_(std::move(path)) {}

  const std::string& path() const { return path_; }
  std::string prev_path() const { return path_ + ".prev"; }

  // Whether there is a checkpoint to go on from: the file, or only the one
  // before it (a run stopped between the two renames of a save, or a file
  // removed by hand).
  bool Exists() const;

  // Loads the checkpoint, or the one before it when the file is damaged or
  // missing (adding a warning that says so). Fails, saying why, when the file
  // cannot be read (a directory, no permission), has more than one name
  // (hard links), has another format version, or is damaged and PATH.prev
  // is no better.
  Status Load(Checkpoint_t* checkpoint, std::vector<std::string>* warnings);

  // Starts afresh: forgets a PATH.prev left from another run.
  Status Clear();

  // Puts `checkpoint` in place, keeping the last one saved or loaded as
  // PATH.prev.
  Status Save(const Checkpoint_t& checkpoint);

 private:
  std::string path_;
  std::string last_;  // text of the checkpoint now at path_, once known good
};

}  // namespace thistle

#endif  // THISTLE_RESUME_CHECKPOINT_STORE_H_
