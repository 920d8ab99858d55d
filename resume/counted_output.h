#ifndef THISTLE_RESUME_COUNTED_OUTPUT_H_
#define THISTLE_RESUME_COUNTED_OUTPUT_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "base/status.h"
#include "search/result_sink.h"
#include "search/search_state.h"

namespace thistle {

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

  // Of the output files below: each is locked (flock) while it is open,
  // and a file another run holds is refused, setting *refused, as is a
  // file that differs from what the checkpoint covers; pipes and devices
  // are neither locked nor cut. On a file system without locks nothing is
  // locked, and *warning says so.

  // `path` from its beginning: opened (created when missing) without
  // emptying it, locked, then emptied as a shell's > does.
  static Status CreateFile(const std::string& path, std::unique_ptr<CountedOutput>* out,
                           bool* refused, std::string* warning);

  // `path` to be added to after its first `bytes` bytes, which must have
  // the digest `digest`: fails, leaving the file as it is, when it is
  // shorter or those bytes differ or when it cannot be opened for writing;
  // otherwise cuts it back to them.
  static Status ResumeFile(const std::string& path, uint64_t bytes, uint64_t digest,
                           std::unique_ptr<CountedOutput>* out, bool* refused,
                           std::string* warning);

  // The output of a finished run: checks that `path` begins with `bytes`
  // bytes of digest `digest` (else fails, leaving it as it is), then cuts
  // off whatever follows them (a file without anything past them is not
  // written to).
  static Status FinishFile(const std::string& path, uint64_t bytes, uint64_t digest, bool* refused,
                           std::string* warning);

  // The stream to write to.
  FILE* stream() { return stream_; }

  // Pushes everything written to the file and, for a regular file, to the
  // disk; fails when any of it could not be written, with the reason of
  // the first write that failed.
  Status Sync();

  // Sync, then closes the stream; fails as Sync and when closing fails.
  Status Close();

  // Whether a write has failed.
  bool failed() const;

  // "cannot write results: REASON", with the reason of the first write
  // that failed.
  Status WriteError() const;

  // After a failed write: counts only the first `bytes` bytes, of digest
  // `digest` (the lines the output took whole), drops what is still
  // buffered and cuts a file of its own back to them, so that Sync then
  // only pushes those to disk.
  void CutBack(uint64_t bytes, uint64_t digest);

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
  int write_error_ = 0;    // errno of the first write that failed
  bool cut_back_ = false;  // CutBack was called: nothing more is written
};

// The search's output through a CountedOutput, one line per call. When a
// write fails (a full disk, a reader of the pipe that has gone), it writes
// nothing more, tells the search to stop, and keeps the state the search
// stood in before that line with the count of the bytes the output took
// until then: a checkpoint of those covers exactly the lines taken whole.
class CountedSink : public ResultSink {
 public:
  // Writes through `inner` to `output`; `state` and the output's count
  // as they stand now (with everything written pushed out) are the first
  // point to go back to.
  CountedSink(ResultSink* inner, CountedOutput* output, const SearchState_t& state);

  void BeginPass(int pass) override;
  void Result(const Cthistle_state& plant, const Cgarden_steps& plan, SunLevels_t sun,
              const SearchState_t& state) override;
  bool Failed() override { return failed_; }
  Status Flush() override;

  // A state the search has committed, with every line of it written (the
  // search's save hook sees such states): the point a failed pass header
  // goes back to.
  void Committed(const SearchState_t& state);

  // After a failure: the state to save, and the output's count then.
  const SearchState_t& taken_state() const { return taken_state_; }
  uint64_t taken_bytes() const { return taken_bytes_; }
  uint64_t taken_digest() const { return taken_digest_; }

 private:
  ResultSink* inner_;
  CountedOutput* output_;
  bool failed_ = false;
  SearchState_t taken_state_;
  uint64_t taken_bytes_;
  uint64_t taken_digest_;
};

}  // namespace thistle

#endif  // THISTLE_RESUME_COUNTED_OUTPUT_H_
