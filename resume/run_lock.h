#ifndef THISTLE_RESUME_RUN_LOCK_H_
#define THISTLE_RESUME_RUN_LOCK_H_

#include <sys/types.h>

#include <memory>
#include <string>

#include "base/status.h"

namespace thistle {

// One run at a time on a checkpoint: an advisory lock (flock) on the file
// PATH.lock beside it, held from before the checkpoint is read until the
// run ends, with the holder's process id written in it. The lock goes with
// the process (a kill or a crash releases it); a lock file left behind is
// taken over by the next run. Another process that takes part only by
// honouring the same lock (another copy of this program) is kept out; on a
// file system without locks (see Take) nothing is.
class RunLock {
 public:
  ~RunLock();

  // Takes the lock of the checkpoint `checkpoint_path`, without waiting.
  // When another run holds it, fails with "another run holds 'PATH' (pid
  // N)" and sets *held. When the file system has no locks (ENOLCK,
  // EOPNOTSUPP), takes nothing, adds to *warning why, and succeeds; so it
  // does, silently, in a folder it may not write in (where no run can save
  // a checkpoint). Fails when PATH.lock cannot be created otherwise, or
  // is not a regular file of one name (its process id would be written
  // through another name).
  static Status Take(const std::string& checkpoint_path, std::unique_ptr<RunLock>* lock, bool* held,
                     std::string* warning);

  // Removes PATH.lock, then lets the lock go; the destructor does so too.
  void Release();

  static std::string LockPath(const std::string& checkpoint_path) {
    return checkpoint_path + ".lock";
  }

 private:
  RunLock(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}

  std::string path_;
  int fd_;  // -1: nothing held (no locks on this file system)
};

// Takes an advisory lock (flock) on the open file `fd` without waiting,
// held until the file is closed, and sets *taken. Sets *held, failing,
// when another process holds it; when the file system has no locks
// (ENOLCK, EOPNOTSUPP) takes nothing, sets *warning to the reason and
// succeeds. Fails with the reason otherwise.
Status LockOpenFile(int fd, bool* taken, bool* held, std::string* warning);

}  // namespace thistle

#endif  // THISTLE_RESUME_RUN_LOCK_H_
