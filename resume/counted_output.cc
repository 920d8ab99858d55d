/*
 * Runs output through a stdio stream whose writes end in WriteHook, which sends them to a
 * descriptor and keeps a running byte count and digest of what was accepted. Such a pair of
 * numbers identifies a prefix of an output file: ResumeFile and FinishFile check it with
 * CheckPrefix and cut off what follows, and ResumeFile goes on writing there with both numbers
 * carried over. Text may wait in the stdio buffer, so the numbers cover everything printed only
 * after a successful Sync. Close comes last, as it ends the stream.
 */
#include "resume/counted_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "resume/checkpoint.h"

namespace {

// Reads errno as the failed call left it, so callers must not let another call change it in
// between.
Status Errno(const std::string& what) { return Status::Error(what + ": " + strerror(errno)); }

// Reads the first `bytes` bytes of `fd` and checks their count and digest.
Status CheckPrefix(int fd, const std::string& path, uint64_t bytes, uint64_t digest) {
  struct stat st;
  if (fstat(fd, &st) != 0) return Errno("cannot read output file '" + path + "'");
  if (!S_ISREG(st.st_mode))
    return Status::Error("output file '" + path + "' is not a regular file");
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (size < bytes) {
    return Status::Error("output file '" + path + "' holds " + std::to_string(size) +
                         " bytes, fewer than the " + std::to_string(bytes) +
                         " the checkpoint covers");
  }
  uint64_t h = kDigestStart;
  uint64_t left = bytes;
  char buf[65536];
  while (left > 0) {
    const size_t want = left < sizeof buf ? static_cast<size_t>(left) : sizeof buf;
    // pread takes its own offset, so a short read just moves the next one. For 70000 bytes it asks
    // for 65536 at offset 0, then 4464 at 65536. With bytes 0 the loop is skipped and the digest
    // must equal kDigestStart.
    const ssize_t n = pread(fd, buf, want, static_cast<off_t>(bytes - left));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Errno("cannot read output file '" + path + "'");
    if (n == 0) return Status::Error("output file '" + path + "' ended while it was read");
    h = ExtendDigest(h, buf, static_cast<size_t>(n));
    left -= static_cast<uint64_t>(n);
  }
  if (h != digest) {
    return Status::Error("output file '" + path +
                         "' differs from the output the checkpoint covers (its first " +
                         std::to_string(bytes) + " bytes)");
  }
  return Status::Ok();
}

}  // namespace

CountedOutput::CountedOutput(int fd, bool own_fd, uint64_t bytes, uint64_t digest)
    : fd_(fd), own_fd_(own_fd), bytes_(bytes), digest_(digest) {
  // With no close hook set, fclose on this stream leaves fd_ open. The stream holds this object's
  // address, so the object must not move while the stream lives.
  cookie_io_functions_t io = {};
  io.write = &CountedOutput::WriteHook;
  stream_ = fopencookie(this, "w", io);
}

CountedOutput::~CountedOutput() {
  // fclose flushes buffered text through WriteHook, so it must come before fd_ is closed.
  if (stream_ != nullptr) fclose(stream_);
  if (own_fd_ && fd_ >= 0) close(fd_);
}

ssize_t CountedOutput::WriteHook(void* cookie, const char* data, size_t size) {
  CountedOutput* self = static_cast<CountedOutput*>(cookie);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(self->fd_, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Keeps the first failure, which Sync reports, even if later writes fail for another reason.
      if (self->write_error_ == 0) self->write_error_ = errno;
      break;
    }
    // Counts only what write accepted: if 300 of 1000 bytes go out before an error, the count and
    // digest cover those 300.
    self->digest_ = ExtendDigest(self->digest_, data + done, static_cast<size_t>(n));
    self->bytes_ += static_cast<uint64_t>(n);
    done += static_cast<size_t>(n);
  }
  // A short count tells stdio that the rest failed, with errno set.
  return done == 0 && size > 0 ? -1 : static_cast<ssize_t>(done);
}

Status CountedOutput::OpenStdout(uint64_t bytes, uint64_t digest,
                                 std::unique_ptr<CountedOutput>* out) {
  out->reset(new CountedOutput(STDOUT_FILENO, false, bytes, digest));
  if ((*out)->stream_ == nullptr) return Errno("cannot open standard output");
  return Status::Ok();
}

Status CountedOutput::CreateFile(const std::string& path, std::unique_ptr<CountedOutput>* out) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Errno("cannot create output file '" + path + "'");
  out->reset(new CountedOutput(fd, true, 0, kDigestStart));
  if ((*out)->stream_ == nullptr) return Errno("cannot open output file '" + path + "'");
  return Status::Ok();
}

Status CountedOutput::FinishFile(const std::string& path, uint64_t bytes, uint64_t digest,
                                 bool* differs) {
  *differs = false;
  // Opened for reading only, so an output that already ends at bytes needs no write permission.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Errno("cannot open output file '" + path + "'");
  Status s = CheckPrefix(fd, path, bytes, digest);
  struct stat st;
  const bool longer = s.ok() && fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) > bytes;
  close(fd);
  if (!s.ok()) {
    *differs = true;
    return s;
  }
  if (!longer) return Status::Ok();
  // Something was added after the run ended: the file is the run's output.
  const int w = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (w < 0 || ftruncate(w, static_cast<off_t>(bytes)) != 0 || fsync(w) != 0) {
    s = Errno("cannot cut output file '" + path + "' back to the run's output");
  }
  if (w >= 0) close(w);
  return s;
}

Status CountedOutput::ResumeFile(const std::string& path, uint64_t bytes, uint64_t digest,
                                 std::unique_ptr<CountedOutput>* out, bool* differs) {
  *differs = false;
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    // A file that is there but shorter or other is told as such, even
    // when it cannot be written.
    const int error = errno;
    const int r = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (r >= 0) {
      Status s = CheckPrefix(r, path, bytes, digest);
      close(r);
      if (!s.ok()) {
        *differs = true;
        return s;
      }
    }
    // A missing file is a file without what the checkpoint covers.
    *differs = error == ENOENT;
    // The second open and CheckPrefix may have changed errno; the message must give the reason the
    // first open failed.
    errno = error;
    return Errno("cannot open output file '" + path + "'");
  }
  Status s = CheckPrefix(fd, path, bytes, digest);
  if (!s.ok()) {
    *differs = true;
    close(fd);
    return s;
  }
  // What follows the checkpoint is written again, once.
  if (ftruncate(fd, static_cast<off_t>(bytes)) != 0 ||
      lseek(fd, static_cast<off_t>(bytes), SEEK_SET) < 0) {
    s = Errno("cannot cut output file '" + path + "' back to the checkpoint");
    close(fd);
    return s;
  }
  // The lseek above is needed because neither pread nor ftruncate moves the file position, still 0
  // after open. If the checkpoint covers 1000 bytes of a 1300-byte file, the last 300 are gone and
  // the stream goes on at 1000.
  out->reset(new CountedOutput(fd, true, bytes, digest));
  if ((*out)->stream_ == nullptr) return Errno("cannot open output file '" + path + "'");
  return Status::Ok();
}

Status CountedOutput::Sync() {
  if (fflush(stream_) != 0 || ferror(stream_)) {
    // errno may be of a later call by now; the hook kept the write's own.
    if (write_error_ != 0) errno = write_error_;
    return Errno("cannot write results");
  }
  struct stat st;
  // Pipes and terminals have no disk to sync to.
  if (fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && fsync(fd_) != 0) {
    return Errno("cannot write results");
  }
  return Status::Ok();
}

Status CountedOutput::Close() {
  Status s = Sync();
  const int closed = fclose(stream_);
  // Null here and -1 below keep the destructor from closing either one a second time.
  stream_ = nullptr;
  if (s.ok() && closed != 0) s = Errno("cannot write results");
  if (own_fd_) {
    if (close(fd_) != 0 && s.ok()) s = Errno("cannot write results");
    fd_ = -1;
  }
  return s;
}
