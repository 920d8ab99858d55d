#ifndef THISTLE_RESUME_CHECKPOINT_H_
#define THISTLE_RESUME_CHECKPOINT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"
#include "search/search_state.h"

namespace thistle {

// The text of a checkpoint: a first line naming the format and its
// version, one "key value" line per part of the saved run, in the order and
// spelling of one table (checkpoint.cc: the writer, the reader, the
// equality and the fuzzer use it; a new field is one row), and a last line
// with a checksum of every byte before it:
//
//   thistle-search-checkpoint 1
//   setup 1 1 0 ... 4 2            the setup's values, in file order
//   setup-digest 5f1c...
//   complete 0
//   pass 1
//   record 0,0,0 3,1,0 ...         the cursor, part by part (kCursorParts)
//   ...
//   output-digest 0cbf...
//   checksum 8a9e...
//
// Each line is read on its own, then the checks across lines (digests,
// counts that must agree) run as a step of their own.
constexpr char kCheckpointFormat[] = "thistle-search-checkpoint";
constexpr int kCheckpointVersion = 1;

// Largest checkpoint text a reader accepts; real ones are about 1 KiB.
constexpr size_t kMaxCheckpointBytes = size_t{64} * 1024;

// A saved run: the search state, the setup it belongs to and how much of
// the output it covers.
struct Checkpoint_t {
  std::vector<int32_t> setup;  // the setup file's values
  SearchState_t state;
  bool output_to_file = false;         // written with --output
  std::string output_format = "text";  // --format: a lowercase word
  uint64_t output_bytes = 0;
  uint64_t output_digest = 0;  // OutputDigest of those bytes

  // Every line of their texts is the same.
  bool operator==(const Checkpoint_t& o) const;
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

// The keys of the lines between the first and the checksum, in order.
std::vector<std::string> CheckpointKeys();

// The text of `checkpoint` with the value of line `line` (an index into
// CheckpointKeys) replaced by `value`, checksum and all: damage that the
// checksum does not catch, for the fuzzer and the tests.
std::string CheckpointWithLine(const Checkpoint_t& checkpoint, size_t line,
                               const std::string& value);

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

}  // namespace thistle

#endif  // THISTLE_RESUME_CHECKPOINT_H_
