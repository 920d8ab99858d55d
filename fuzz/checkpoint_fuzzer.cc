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

// A checkpoint of a run in its second pass.
Checkpoint_t Sound() {
  Checkpoint_t c;
  c.setup = {1, 0, 1, 22, 4};
  c.state.pass = 2;
  c.state.cursor.plan.step[0] = GardenPlanStep_t{1, 2, true};
  c.state.cursor.plan.pos[1] = 8;
  c.state.cursor.stride = 22;
  c.state.cursor.calls = 16094041;
  c.state.known.Add(6);
  c.state.known.Add(300);
  c.state.results = 2;
  c.state.evaluations = 1954086;
  c.state.pass_evaluations = 732177;
  c.output_to_file = true;
  c.output_bytes = 5045;
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxCheckpointBytes) return 0;  // the store refuses these unread
  const std::string text(reinterpret_cast<const char*>(data), size);
  Check(text);
  if (size > 0) {
    static const Checkpoint_t sound = [] {
      Checkpoint_t c = Sound(), back;
      CheckpointFault_t fault;
      if (!ParseCheckpoint(FormatCheckpoint(c), &back, &fault).ok()) Fail("an unsound seed");
      return c;
    }();
    static const size_t lines = CheckpointKeys().size();
    Check(CheckpointWithLine(sound, data[0] % lines, text.substr(1)));
  }
  return 0;
}
