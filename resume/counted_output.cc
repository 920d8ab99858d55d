#include "resume/counted_output.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "resume/checkpoint.h"
#include "resume/run_lock.h"

namespace thistle {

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

// Locks the output file `fd` for the whole run (the lock goes with the
// descriptor): a second run on the same file, under any name, is refused
// (*refused). Pipes and devices are not locked.
Status LockOutput(int fd, const std::string& path, bool* refused, std::string* warning) {
  struct stat st;
  if (fstat(fd, &st) != 0) return Errno("cannot open output file '" + path + "'");
  if (!S_ISREG(st.st_mode)) return Status::Ok();
  bool taken = false, held = false;
  std::string reason;
  Status s = LockOpenFile(fd, &taken, &held, &reason);
  if (held) {
    *refused = true;
    return Status::Error("another run writes to output file '" + path + "'");
  }
  if (!s.ok()) return Status::Error("cannot lock output file '" + path + "': " + s.message());
  if (!taken) {
    *warning = "cannot lock output file '" + path + "' (" + reason +
               "): make sure that no other run writes to it";
  }
  return Status::Ok();
}

bool IsRegular(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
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

Status CountedOutput::CreateFile(const std::string& path, std::unique_ptr<CountedOutput>* out,
                                 bool* refused, std::string* warning) {
  *refused = false;
  // Emptied only once it is this run's: a file another run writes stays.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return Errno("cannot create output file '" + path + "'");
  Status s = LockOutput(fd, path, refused, warning);
  if (s.ok() && IsRegular(fd) && ftruncate(fd, 0) != 0) {
    s = Errno("cannot empty output file '" + path + "'");
  }
  if (!s.ok()) {
    close(fd);
    return s;
  }
  out->reset(new CountedOutput(fd, true, 0, kDigestStart));
  if ((*out)->stream_ == nullptr) return Errno("cannot open output file '" + path + "'");
  return Status::Ok();
}

Status CountedOutput::FinishFile(const std::string& path, uint64_t bytes, uint64_t digest,
                                 bool* refused, std::string* warning) {
  *refused = false;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Errno("cannot open output file '" + path + "'");
  // The lock of `fd` covers the cut below too.
  Status s = LockOutput(fd, path, refused, warning);
  if (s.ok()) {
    s = CheckPrefix(fd, path, bytes, digest);
    if (!s.ok()) *refused = true;
  }
  struct stat st;
  const bool longer = s.ok() && fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) > bytes;
  if (s.ok() && longer) {
    // Something was added after the run ended: the file is the run's output.
    const int w = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (w < 0 || ftruncate(w, static_cast<off_t>(bytes)) != 0 || fsync(w) != 0) {
      s = Errno("cannot cut output file '" + path + "' back to the run's output");
    }
    if (w >= 0) close(w);
  }
  close(fd);
  return s;
}

Status CountedOutput::ResumeFile(const std::string& path, uint64_t bytes, uint64_t digest,
                                 std::unique_ptr<CountedOutput>* out, bool* refused,
                                 std::string* warning) {
  *refused = false;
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
        *refused = true;
        return s;
      }
    }
    // A missing file is a file without what the checkpoint covers.
    *refused = error == ENOENT;
    errno = error;
    return Errno("cannot open output file '" + path + "'");
  }
  Status s = LockOutput(fd, path, refused, warning);
  if (s.ok()) {
    s = CheckPrefix(fd, path, bytes, digest);
    if (!s.ok()) *refused = true;
  }
  // What follows the checkpoint is written again, once.
  if (s.ok() && (ftruncate(fd, static_cast<off_t>(bytes)) != 0 ||
                 lseek(fd, static_cast<off_t>(bytes), SEEK_SET) < 0)) {
    s = Errno("cannot cut output file '" + path + "' back to the checkpoint");
  }
  if (!s.ok()) {
    close(fd);
    return s;
  }
  out->reset(new CountedOutput(fd, true, bytes, digest));
  if ((*out)->stream_ == nullptr) return Errno("cannot open output file '" + path + "'");
  return Status::Ok();
}

bool CountedOutput::failed() const { return write_error_ != 0 || ferror(stream_) != 0; }

Status CountedOutput::WriteError() const {
  errno = write_error_ != 0 ? write_error_ : EIO;
  Status s = Errno("cannot write results");
  if (write_error_ == EPIPE) return Status::Error(s.message() + " (the output's reader has ended)");
  return s;
}

void CountedOutput::CutBack(uint64_t bytes, uint64_t digest) {
  // What stdio still holds would only fail again.
  __fpurge(stream_);
  cut_back_ = true;
  // A file of our own holds the output from its start: the part of a line
  // after `bytes` goes (should that fail, a resume cuts it off).
  if (own_fd_ && IsRegular(fd_)) {
    const int cut = ftruncate(fd_, static_cast<off_t>(bytes));
    (void)cut;
  }
  bytes_ = bytes;
  digest_ = digest;
}

Status CountedOutput::Sync() {
  if (!cut_back_ && (fflush(stream_) != 0 || ferror(stream_))) {
    // errno may be of a later call by now; the hook kept the write's own.
    return WriteError();
  }
  // Pipes and terminals have no disk to sync to.
  if (IsRegular(fd_) && fsync(fd_) != 0) return Errno("cannot write results");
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

CountedSink::CountedSink(ResultSink* inner, CountedOutput* output, const SearchState_t& state)
    : inner_(inner),
      output_(output),
      taken_state_(state),
      taken_bytes_(output->bytes()),
      taken_digest_(output->digest()) {}

void CountedSink::Committed(const SearchState_t& state) {
  if (failed_) return;
  taken_state_ = state;
  taken_bytes_ = output_->bytes();
  taken_digest_ = output_->digest();
}

void CountedSink::BeginPass(int pass) {
  if (failed_) return;
  inner_->BeginPass(pass);
  // The state has entered the pass already: the point to go back to is
  // the last one committed, the end of the pass before (or the start).
  if (output_->failed()) failed_ = true;
}

void CountedSink::Result(const Cthistle_state& plant, const Cgarden_steps& plan, SunLevels_t sun,
                         const SearchState_t& state) {
  if (failed_) return;
  const uint64_t bytes = output_->bytes();
  const uint64_t digest = output_->digest();
  inner_->Result(plant, plan, sun, state);
  if (!output_->failed()) return;
  failed_ = true;
  // The state before this result: its cursor is at the plan still, and
  // only the counts and the key of the result are taken back.
  taken_state_ = state;
  --taken_state_.evaluations;
  --taken_state_.pass_evaluations;
  --taken_state_.results;
  const int key = plant.Value();
  taken_state_.known.set_word(key >> 6, state.known.word(key >> 6) & ~(uint64_t{1} << (key & 63)));
  taken_bytes_ = bytes;
  taken_digest_ = digest;
}

Status CountedSink::Flush() {
  if (failed_) return output_->WriteError();
  return inner_->Flush();
}

}  // namespace thistle
