/*
 * Keeps two generations of a checkpoint on disk and falls back to the older when the newer is
 * missing or damaged. Load and Save meet in last_, a text that has parsed or was just written:
 * Load sets it from whichever file it accepted, and Save copies it to PATH.prev before replacing
 * the main file. Clear empties it, so the next save writes the main file alone.
 */
#include "resume/checkpoint_store.h"

#include <sys/stat.h>

#include "resume/durable_file.h"

namespace thistle {

bool CheckpointStore::Exists() const {
  return KindOfPath(path_) != PathKind_t::kMissing ||
         KindOfPath(prev_path()) != PathKind_t::kMissing;
}

Status CheckpointStore::Load(Checkpoint_t* checkpoint, std::vector<std::string>* warnings) {
  // Each name of one checkpoint would take a lock of its own (PATH.lock),
  // and two runs could go on from it at once.
  struct stat st;
  if (lstat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1) {
    return Status::Error("checkpoint '" + path_ + "' has " + std::to_string(st.st_nlink) +
                         " names (hard links), and a run could go on from each at once: keep "
                         "one name, remove the others");
  }
  std::string text;
  const bool missing = KindOfPath(path_) == PathKind_t::kMissing;
  Status read = missing ? Status::Error("it is missing")
                        : ReadSmallFile(path_, kMaxCheckpointBytes, &text);
  // An oversized file is known by its text: more than 65536 bytes left there count as damage, and
  // PATH.prev is tried.
  if (!read.ok() && !missing) {
    // Too large to be one of ours is damage; anything else is not ours to
    // work around.
    if (KindOfPath(path_) != PathKind_t::kFile || text.size() <= kMaxCheckpointBytes) {
      return Status::Error("cannot read checkpoint '" + path_ + "': " + read.message());
    }
  }
  CheckpointFault_t fault = CheckpointFault_t::kDamaged;
  Status parsed = read.ok() ? ParseCheckpoint(text, checkpoint, &fault) : read;
  if (parsed.ok()) {
    last_ = text;
    return parsed;
  }
  // Another version ends the load here, even when PATH.prev would parse.
  if (fault == CheckpointFault_t::kOtherVersion) {
    return Status::Error("checkpoint '" + path_ +
                         "' is not of this program's format: " + parsed.message());
  }

  // The file is damaged: the one before it may do.
  const std::string damaged = missing ? "checkpoint '" + path_ + "' is missing"
                                      : "checkpoint '" + path_ + "' is damaged (" +
                                            parsed.message() + ")";
  std::string prev_text;
  if (KindOfPath(prev_path()) != PathKind_t::kFile) {
    return Status::Error(damaged + ", and there is no '" + prev_path() + "' to fall back to");
  }
  Status prev = ReadSmallFile(prev_path(), kMaxCheckpointBytes, &prev_text);
  CheckpointFault_t prev_fault = CheckpointFault_t::kDamaged;
  if (prev.ok()) prev = ParseCheckpoint(prev_text, checkpoint, &prev_fault);
  if (!prev.ok()) {
    return Status::Error(damaged + ", and '" + prev_path() + "' is no better (" + prev.message() +
                         ")");
  }
  warnings->push_back(damaged + "; going on from '" + prev_path() + "'");
  // The next Save writes this text to PATH.prev again, so the damaged file's text never replaces
  // it.
  last_ = prev_text;
  return Status::Ok();
}

Status CheckpointStore::Clear() {
  last_.clear();
  return RemoveIfPresent(prev_path());
}

Status CheckpointStore::Save(const Checkpoint_t& checkpoint) {
  const std::string text = FormatCheckpoint(checkpoint);
  // Saving one text twice must not make both files equal: after A, B and B again, PATH.prev still
  // holds A.
  if (!last_.empty() && last_ != text) {
    Status s = WriteFileAtomically(prev_path(), last_);
    if (!s.ok()) return s;
  }
  Status s = WriteFileAtomically(path_, text);
  if (!s.ok()) return s;
  // Set only once both writes are through; after a failure the next Save starts from the earlier
  // text.
  last_ = text;
  return Status::Ok();
}

}  // namespace thistle
