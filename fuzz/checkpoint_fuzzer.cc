// libFuzzer target for the checkpoint reader: any byte string is a
// checkpoint file.
//
// Checked for every input: ParseCheckpoint either refuses it with a message
// (and leaves the checkpoint it was given alone) or yields a checkpoint
// whose text is exactly the input, so that nothing a reader accepts can be
// saved back differently.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "resume/checkpoint.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  fprintf(stderr, "checkpoint_fuzzer: %s\n", what);
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxCheckpointBytes) return 0;  // the store refuses these unread
  const std::string text(reinterpret_cast<const char*>(data), size);
  Checkpoint_t untouched;
  untouched.setup = {7};
  Checkpoint_t checkpoint = untouched;
  CheckpointFault_t fault = CheckpointFault_t::kNone;
  const Status status = ParseCheckpoint(text, &checkpoint, &fault);
  if (!status.ok()) {
    if (status.message().empty()) Fail("a refusal without a message");
    if (fault == CheckpointFault_t::kNone) Fail("a refusal without a fault");
    if (!(checkpoint == untouched)) Fail("a refusal changed the checkpoint");
    return 0;
  }
  if (fault != CheckpointFault_t::kNone) Fail("an accepted text with a fault");
  if (FormatCheckpoint(checkpoint) != text) Fail("an accepted text that formats otherwise");
  return 0;
}
