#ifndef THISTLE_RESUME_CHECKPOINT_H_
#define THISTLE_RESUME_CHECKPOINT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"
#include "search/search_state.h"

// The text of a checkpoint: a first line naming the format and its
// version, one "key value" line per part of the saved run, and a last line
// with a checksum of every byte before it:
//
//   thistle-search-checkpoint 1
//   setup 1 1 0 ... 4 2            the setup's values, in file order
//   setup-digest 5f1c...           digest of those values
//   complete 0                     1 once both passes are over
//   pass 1                         0 before the first header, 1, 2, 3 done
//   record 0,0,0 3,1,0 ...         w,o,sun of step records 0..40
//   positions 40 17 ...            the step record each digit acts on
//   cursor-done 0                  1: stopped right after the pass's end
//   stride 3
//   advances 1234                  sequence advances so far in the pass
//   known 0000000000000000 ...     reported result keys, 64 per word
//   evaluations 123456
//   pass-evaluations 1234
//   results 17                     result lines written
//   output file                    "file" (--output) or "stdout"
//   output-format text             the output's format (--format)
//   output-bytes 2048              output bytes the state covers
//   output-digest 0cbf...          digest of those bytes
//   checksum 8a9e...
constexpr char kCheckpointFormat[] = "thistle-search-checkpoint";
constexpr int kCheckpointVersion = 1;

// Largest checkpoint text a reader accepts; real ones are about 1 KiB.
constexpr size_t kMaxCheckpointBytes = 64 * 1024;

// A saved run: the search state, the setup it belongs to and how much of
// the output it covers.
struct Checkpoint_t {
  std::vector<int32_t> setup;  // the setup file's values
  SearchState_t state;
  bool output_to_file = false;         // written with --output
  std::string output_format = "text";  // --format: a lowercase word
  uint64_t output_bytes = 0;
  uint64_t output_digest = 0;  // OutputDigest of those bytes

  bool operator==(const Checkpoint_t& o) const {
    return setup == o.setup && state == o.state && output_to_file == o.output_to_file &&
           output_format == o.output_format && output_bytes == o.output_bytes &&
           output_digest == o.output_digest;
  }
};

// 64-bit FNV-1a, continued from `digest` over `size` bytes: the digest of
// the output, of the setup values and the checkpoint's checksum. It guards
// against damage and mix-ups, not against forgery.
constexpr uint64_t kDigestStart = 14695981039346656037ull;
uint64_t ExtendDigest(uint64_t digest, const void* bytes, size_t size);

// Digest of setup values, as the "setup-digest" line holds it.
uint64_t SetupDigest(const std::vector<int32_t>& setup);

// The checkpoint's text, checksum line and all.
std::string FormatCheckpoint(const Checkpoint_t& checkpoint);

// Why a text is not a checkpoint this program can go on from.
enum class CheckpointFault_t {
  kNone,
  kDamaged,       // truncated, altered, or not a checkpoint at all
  kOtherVersion,  // a checkpoint of another format version
};

// Reads a checkpoint's text. Fails, saying what is wrong and setting
// *fault, on any damage (checksum, a missing, repeated, unknown or
// malformed line, a value out of range or inconsistent with the rest) and
// on another format version. A text that parses formats back to itself.
Status ParseCheckpoint(const std::string& text, Checkpoint_t* checkpoint, CheckpointFault_t* fault);

#endif  // THISTLE_RESUME_CHECKPOINT_H_
