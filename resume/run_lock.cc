#include "resume/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace thistle {

namespace {

// The process id a lock file names, or "" when it holds none.
std::string HolderOf(int fd) {
  char buf[32] = {};
  const ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
  if (n <= 0) return "";
  std::string pid;
  for (ssize_t i = 0; i < n && buf[i] >= '0' && buf[i] <= '9'; ++i) pid += buf[i];
  return pid;
}

}  // namespace

Status LockOpenFile(int fd, bool* taken, bool* held, std::string* warning) {
  *taken = false;
  *held = false;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    *taken = true;
    return Status::Ok();
  }
  const int error = errno;
  if (error == EWOULDBLOCK) {
    *held = true;
    return Status::Error("another process holds its lock");
  }
  if (error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS) {
    *warning = strerror(error);
    return Status::Ok();
  }
  return Status::Error(strerror(error));
}

RunLock::~RunLock() { Release(); }

Status RunLock::Take(const std::string& checkpoint_path, std::unique_ptr<RunLock>* lock, bool* held,
                     std::string* warning) {
  *held = false;
  const std::string path = LockPath(checkpoint_path);
  // A run that ends removes the file while it holds the lock: a file taken
  // after that is a file nobody else finds any more, so the lock is taken
  // again on the one that the name now gives.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0 && (errno == EACCES || errno == EROFS)) {
      // A folder nobody may write in: no run can save a checkpoint there
      // (a run that would fails at its first save, before any work), and
      // a finished run's is only read.
      lock->reset(new RunLock(path, -1));
      return Status::Ok();
    }
    if (fd < 0) {
      return Status::Error("cannot create the lock file '" + path + "': " + strerror(errno));
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
      // The process id is written into it: never through another name.
      close(fd);
      return Status::Error("the lock file '" + path +
                           "' is not a regular file of one name; remove it");
    }
    bool taken = false;
    Status status = LockOpenFile(fd, &taken, held, warning);
    if (!status.ok() || !taken) {
      const std::string pid = *held ? HolderOf(fd) : "";
      close(fd);
      if (*held) {
        return Status::Error("another run holds '" + checkpoint_path + "'" +
                             (pid.empty() ? "" : " (pid " + pid + ")"));
      }
      if (!status.ok()) return Status::Error("cannot lock '" + path + "': " + status.message());
      *warning = "cannot lock '" + path + "' (" + *warning +
                 "): make sure that no other run uses checkpoint '" + checkpoint_path + "'";
      lock->reset(new RunLock(path, -1));
      return Status::Ok();
    }
    struct stat mine, named;
    if (fstat(fd, &mine) != 0 || stat(path.c_str(), &named) != 0 || mine.st_dev != named.st_dev ||
        mine.st_ino != named.st_ino) {
      close(fd);
      continue;
    }
    const std::string pid = std::to_string(getpid()) + "\n";
    // The process id is for the message of a run kept out; the lock holds
    // without it.
    if (ftruncate(fd, 0) == 0) {
      const ssize_t n = pwrite(fd, pid.data(), pid.size(), 0);
      (void)n;
    }
    lock->reset(new RunLock(path, fd));
    return Status::Ok();
  }
  return Status::Error("cannot lock '" + path + "': it keeps being replaced");
}

void RunLock::Release() {
  if (fd_ < 0) return;
  unlink(path_.c_str());
  close(fd_);
  fd_ = -1;
}

}  // namespace thistle
