// libFuzzer target for the checkpoint reader: any byte string is a
// checkpoint file.
//
// Checked for every input, and for a sound checkpoint whose line (chosen by
// the input's first byte, through the checkpoint's table of lines) holds
// the rest of the input as its value, checksum and all, so that the
// readers of the lines are reached past the checksum: ParseCheckpoint
// either refuses the text with a message (and leaves the checkpoint it was
// given alone) or yields a checkpoint whose text is exactly the text read,
// so that nothing a reader accepts can be saved back differently.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "resume/checkpoint.h"

namespace thistle {

namespace {

[[noreturn]] void Fail(const char* what) {
  fprintf(stderr, "checkpoint_fuzzer: %s\n", what);
  abort();
}

void Check(const std::string& text) {
  Checkpoint_t untouched;
  untouched.setup = {7};
  Checkpoint_t checkpoint = untouched;
  CheckpointFault_t fault = CheckpointFault_t::kNone;
  const Status status = ParseCheckpoint(text, &checkpoint, &fault);
  if (!status.ok()) {
    if (status.message().empty()) Fail("a refusal without a message");
    if (fault == CheckpointFault_t::kNone) Fail("a refusal without a fault");
    if (!(checkpoint == untouched)) Fail("a refusal changed the checkpoint");
    return;
  }
  if (fault != CheckpointFault_t::kNone) Fail("an accepted text with a fault");
  if (FormatCheckpoint(checkpoint) != text) Fail("an accepted text that formats otherwise");
}

// A checkpoint of a run in its second pass, as the program wrote it (the
// seed mid_run.txt).
constexpr char kSound[] = R"(thistle-search-checkpoint 1
setup 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 22 4
setup-digest 856d175b09313ce6
complete 0
pass 2
record 1,2,1 0,0,0 0,0,0 0,0,0 0,0,0 0,0,0 0,0,0 0,0,0 0,3,0 0,0,0 0,0,0 0,0,0 0,0,0 0,0,0 0,0,0 0,0,0 0,0,0 0,0,0 1,0,0 0,0,0 0,0,0 0,0,0 0,0,0 0,0,0 0,0,0 0,0,0 0,0,0 0,0,0 0,0,0 0,0,0 0,0,0 0,0,0 0,0,0 0,0,0 0,0,0 0,0,0 0,0,0 0,0,0 0,0,0 1,4,0 1,0,0
positions 40 8 18 39 40 40 40 40 40 40 40 40 40 40 40 40 40 40 40 40 40 40 40 40 40 40 40 40 40 40 40 40 40 40 40 40 40 40 40 40
cursor-done 0
stride 22
advances 16094041
known 0000000051400040 d7d5415155400040 00015157d55501d7 d555115000500040 5151505151510053 0000000141400051
evaluations 1954086
pass-evaluations 732177
results 96
output file
output-format text
output-bytes 5045
output-digest 0fe5f45fd4d36423
checksum 8a0dc26f0539e9ed
)";

int TestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxCheckpointBytes) return 0;  // the store refuses these unread
  const std::string text(reinterpret_cast<const char*>(data), size);
  Check(text);
  if (size > 0) {
    static const Checkpoint_t sound = [] {
      Checkpoint_t c;
      CheckpointFault_t fault;
      if (!ParseCheckpoint(kSound, &c, &fault).ok()) Fail("an unsound seed");
      return c;
    }();
    static const size_t lines = CheckpointKeys().size();
    Check(CheckpointWithLine(sound, data[0] % lines, text.substr(1)));
  }
  return 0;
}

}  // namespace

}  // namespace thistle

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return thistle::TestOneInput(data, size);
}
