#ifndef THISTLE_RESUME_COUNTED_OUTPUT_H_
#define THISTLE_RESUME_COUNTED_OUTPUT_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "base/status.h"

// Where the program's output goes, standard output or a file, as a stdio
// stream that counts the bytes it has passed on and keeps their digest
// (ExtendDigest), so that a checkpoint can say exactly what it covers.
// Used by one thread.
class CountedOutput {
 public:
  ~CountedOutput();

  // Standard output, counted from `bytes` bytes with digest `digest` (what
  // an earlier run printed).
  static Status OpenStdout(uint64_t bytes, uint64_t digest, std::unique_ptr<CountedOutput>* out);

  // `path` from its beginning, created or emptied as a shell's > does.
  static Status CreateFile(const std::string& path, std::unique_ptr<CountedOutput>* out);

  // `path` to be added to after its first `bytes` bytes, which must have
  // the digest `digest`: fails, leaving the file as it is, when it is
  // shorter or those bytes differ (setting *differs) or when it cannot be
  // opened for writing; otherwise cuts it back to them.
  static Status ResumeFile(const std::string& path, uint64_t bytes, uint64_t digest,
                           std::unique_ptr<CountedOutput>* out, bool* differs);

  // The output of a finished run: checks that `path` begins with `bytes`
  // bytes of digest `digest` (else fails, setting *differs, leaving it as
  // it is), then cuts off whatever follows them (a file without anything
  // past them is not written to).
  static Status FinishFile(const std::string& path, uint64_t bytes, uint64_t digest, bool* differs);

  // The stream to write to.
  FILE* stream() { return stream_; }

  // Pushes everything written to the file and, for a regular file, to the
  // disk; fails when any of it could not be written, with the reason of
  // the first write that failed.
  Status Sync();

  // Sync, then closes the stream; fails as Sync and when closing fails.
  Status Close();

  uint64_t bytes() const { return bytes_; }
  uint64_t digest() const { return digest_; }

 private:
  CountedOutput(int fd, bool own_fd, uint64_t bytes, uint64_t digest);
  static ssize_t WriteHook(void* cookie, const char* data, size_t size);

  int fd_;
  bool own_fd_;
  FILE* stream_ = nullptr;
  uint64_t bytes_;
  uint64_t digest_;
  int write_error_ = 0;  // errno of the first write that failed
};

#endif  // THISTLE_RESUME_COUNTED_OUTPUT_H_
