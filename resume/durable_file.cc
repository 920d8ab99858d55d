/*
 * Reads, replaces and removes small files, turning failed system calls into a Status that carries
 * the system's reason. A replacement is built in full under a temporary name, and the target
 * changes only at the rename, so a failure before that leaves the old contents in place. The
 * functions share no state, and each closes what it opened on its way out.
 */
#include "resume/durable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Reads errno, so it must run before any close or unlink, which may overwrite it.
Status Errno(const std::string& what) { return Status::Error(what + ": " + strerror(errno)); }

// The folder holding `path`, for syncing a rename in it.
std::string FolderOf(const std::string& path) {
  // "a/b" gives "a"; "/b" gives "/", where the substring would be empty; "b" gives the working
  // directory.
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// write may take only part of the data, so the rest is offered again; on false, errno is still
// that of the failed write.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

PathKind_t KindOfPath(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    // ENOTDIR means a parent in the path is not a folder, so nothing can be there. Other failures,
    // such as a denied search, do not show absence.
    return errno == ENOENT || errno == ENOTDIR ? PathKind_t::kMissing : PathKind_t::kOther;
  }
  if (S_ISREG(st.st_mode)) return PathKind_t::kFile;
  if (S_ISDIR(st.st_mode)) return PathKind_t::kDirectory;
  return PathKind_t::kOther;
}

Status ReadSmallFile(const std::string& path, size_t most, std::string* text) {
  // Non-blocking, so that a FIFO put in the file's place cannot hang the
  // open; it is refused below as not a regular file.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Errno("cannot open it");
  struct stat st;
  if (fstat(fd, &st) != 0) {
    Status s = Errno("cannot read it");
    close(fd);
    return s;
  }
  if (S_ISDIR(st.st_mode)) {
    close(fd);
    return Status::Error("it is a directory");
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return Status::Error("it is not a regular file");
  }
  text->clear();
  char buf[4096];
  while (true) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      Status s = Errno("cannot read it");
      close(fd);
      return s;
    }
    if (n == 0) break;
    text->append(buf, static_cast<size_t>(n));
    // Checked while reading, so a file that grows meanwhile is still bounded; exactly `most` bytes
    // pass.
    if (text->size() > most) {
      close(fd);
      return Status::Error("it is larger than " + std::to_string(most) + " bytes");
    }
  }
  close(fd);
  return Status::Ok();
}

Status WriteFileAtomically(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".tmp";
  const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Errno("cannot create '" + tmp + "'");
  // Synced before the rename, or a crash could leave the new name on incomplete data.
  if (!WriteAll(fd, text.data(), text.size()) || fsync(fd) != 0) {
    Status s = Errno("cannot write '" + tmp + "'");
    close(fd);
    unlink(tmp.c_str());
    return s;
  }
  if (close(fd) != 0) {
    Status s = Errno("cannot write '" + tmp + "'");
    unlink(tmp.c_str());
    return s;
  }
  if (rename(tmp.c_str(), path.c_str()) != 0) {
    Status s = Errno("cannot rename '" + tmp + "' to '" + path + "'");
    unlink(tmp.c_str());
    return s;
  }
  // The rename itself is on disk only once the folder is.
  const std::string folder = FolderOf(path);
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // From here on a failure is reported although `path` already holds the new text.
  if (dir < 0) return Errno("cannot open folder '" + folder + "'");
  // EINVAL means that the file system cannot sync a folder, which is accepted.
  const bool synced = fsync(dir) == 0 || errno == EINVAL;
  Status s = synced ? Status::Ok() : Errno("cannot sync folder '" + folder + "'");
  close(dir);
  return s;
}

Status RemoveIfPresent(const std::string& path) {
  if (unlink(path.c_str()) == 0 || errno == ENOENT) return Status::Ok();
  return Errno("cannot remove '" + path + "'");
}
