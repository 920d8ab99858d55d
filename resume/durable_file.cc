#include "resume/durable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace thistle {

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

namespace {

// Writes `text` to the new file `fd` (the temporary `tmp`, which keeps the
// permissions `mode` when given), syncs it and renames it over `path`,
// then syncs the folder; the temporary goes whenever anything fails.
Status FillAndRename(int fd, const std::string& tmp, const std::string& path,
                     const struct stat* mode, const std::string& text) {
  int error = 0;
  if (!WriteAll(fd, text.data(), text.size()) ||
      (mode != nullptr && fchmod(fd, mode->st_mode & 07777) != 0) || fsync(fd) != 0) {
    error = errno;
  }
  if (close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    errno = error;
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
  if (dir < 0) return Errno("cannot open folder '" + folder + "'");
  const bool synced = fsync(dir) == 0 || errno == EINVAL;
  Status s = synced ? Status::Ok() : Errno("cannot sync folder '" + folder + "'");
  close(dir);
  return s;
}

// Writes `text` to `path` as a shell's > does: for what is no file of its
// own (a terminal, a pipe, an open file behind /dev/stdout).
Status WriteDirectly(const std::string& path, const std::string& text) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Errno("cannot open '" + path + "'");
  const bool written = WriteAll(fd, text.data(), text.size());
  const int saved = errno;
  if (close(fd) != 0 || !written) {
    if (!written) errno = saved;
    return Errno("cannot write '" + path + "'");
  }
  return Status::Ok();
}

// Where WriteWholeFile puts its text: the name `path` leads to, and
// whether that is a file to be replaced (else it is written directly).
bool ReplacedFile(const std::string& path, std::string* place, struct stat* st, bool* exists) {
  bool through_proc = false;
  *place = PathLeadsTo(path, &through_proc);
  *exists = stat(place->c_str(), st) == 0;
  // /dev/stdout and /dev/fd/N lead through /proc to an open file, which
  // may be a regular file the shell opened to add to: never replaced.
  return !through_proc && (!*exists || S_ISREG(st->st_mode));
}

}  // namespace

Status CreateTemporary(const std::string& path, int* fd) {
  // A few rounds: another process may put something at the name between
  // the removal of a leftover and the creation.
  for (int attempt = 0; attempt < 4; ++attempt) {
    *fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (*fd >= 0) return Status::Ok();
    if (errno != EEXIST) return Errno("cannot create '" + path + "'");
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;
      return Errno("cannot create '" + path + "'");
    }
    // Only what a kill mid-write leaves is taken away: a file of ours has
    // one name. Anything else there may be a file a user keeps.
    std::string what;
    if (S_ISLNK(st.st_mode)) {
      what = "it is a symbolic link";
    } else if (!S_ISREG(st.st_mode)) {
      what = S_ISDIR(st.st_mode) ? "it is a directory" : "it is not a regular file";
    } else if (st.st_nlink != 1) {
      what = "it has " + std::to_string(st.st_nlink) + " names (hard links)";
    }
    if (!what.empty()) {
      return Status::Error("cannot create '" + path + "': something is in the way (" + what +
                           "); remove it");
    }
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
      return Errno("cannot remove the leftover '" + path + "'");
    }
  }
  return Status::Error("cannot create '" + path + "': it keeps being put back");
}

Status WriteFileAtomically(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".tmp";
  int fd = -1;
  Status s = CreateTemporary(tmp, &fd);
  if (!s.ok()) return s;
  return FillAndRename(fd, tmp, path, nullptr, text);
}

std::string PathLeadsTo(const std::string& path, bool* through_proc) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::path p = fs::absolute(path, error);
  if (error) p = path;
  bool proc = false;
  for (int hops = 0; hops < 40 && !proc; ++hops) {
    // Links in /proc (/proc/self/fd/N, and /dev/stdout and /dev/fd lead
    // there) name open files, not paths: they are not followed. The folder
    // is made plain first, so that a folder reached through /proc shows.
    proc = p.lexically_normal().string().rfind("/proc/", 0) == 0;
    if (proc) break;
    const fs::path folder = fs::weakly_canonical(p.parent_path(), error);
    if (!error) p = folder / p.filename();
    proc = p.string().rfind("/proc/", 0) == 0;
    if (proc || !fs::is_symlink(fs::symlink_status(p, error)) || error) break;
    const fs::path target = fs::read_symlink(p, error);
    if (error) break;
    p = target.is_absolute() ? target : p.parent_path() / target;
  }
  if (through_proc != nullptr) *through_proc = proc;
  return p.lexically_normal().string();
}

std::string WholeFileTemporary(const std::string& path) {
  std::string place;
  struct stat st;
  bool exists = false;
  return ReplacedFile(path, &place, &st, &exists) ? place + ".tmp" : "";
}

Status WriteWholeFile(const std::string& path, const std::string& text) {
  std::string place;
  struct stat st;
  bool exists = false;
  if (!ReplacedFile(path, &place, &st, &exists)) return WriteDirectly(path, text);
  const std::string tmp = place + ".tmp";
  int fd = -1;
  Status s = CreateTemporary(tmp, &fd);
  if (!s.ok()) return s;
  return FillAndRename(fd, tmp, place, exists ? &st : nullptr, text);
}

Status RemoveIfPresent(const std::string& path) {
  if (unlink(path.c_str()) == 0 || errno == ENOENT) return Status::Ok();
  return Errno("cannot remove '" + path + "'");
}

}  // namespace thistle
