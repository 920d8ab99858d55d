// libFuzzer target for the setup reader: any byte string is a setup file.
//
// Checked for every input: ParseSetup returns either success or an error that
// carries a message, and a success never has a length above the maximum nor
// a line above the cap. Checked for a well-formed file (exactly 23 lines,
// each a plain decimal integer with an optional '-' that fits 32 bits and
// the line cap, the last at most the maximum length, every line ended by
// '\n'): it is accepted without warnings and yields exactly those integers.
// Memory must stay bounded whatever the line lengths, so no single heap
// allocation made while the reader runs may exceed kLargestAllocation.

#include <sanitizer/allocator_interface.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/setup.h"

namespace thistle {

namespace {

// Room for stdio's stream buffer and the messages; far below a long line.
constexpr size_t kLargestAllocation = size_t{64} * 1024;

// Largest allocation seen while `g_watching` is set, from the ASan hooks.
bool g_watching = false;
size_t g_largest = 0;

void OnMalloc(const volatile void*, size_t size) {
  if (g_watching && size > g_largest) g_largest = size;
}
void OnFree(const volatile void*) {}

// Stops the run with a message; libFuzzer records the input as a crash.
[[noreturn]] void Fail(const char* what) {
  fprintf(stderr, "setup_fuzzer: %s\n", what);
  abort();
}

// Parses a well-formed file into `out`; false when `data` is not one.
bool ParsePlainFile(const uint8_t* data, size_t size, int32_t out[kSetupLines]) {
  size_t pos = 0;
  for (int line = 0; line < kSetupLines; ++line) {
    bool negative = false;
    if (pos < size && data[pos] == '-') {
      negative = true;
      ++pos;
    }
    // Capped just above 2^31 so long runs of digits cannot overflow.
    int64_t magnitude = 0;
    size_t digits = 0;
    while (pos < size && data[pos] >= '0' && data[pos] <= '9') {
      if (magnitude <= (int64_t{1} << 31)) magnitude = magnitude * 10 + (data[pos] - '0');
      ++pos;
      ++digits;
    }
    if (digits == 0 || pos >= size || data[pos] != '\n') return false;
    if (digits + (negative ? 1 : 0) > static_cast<size_t>(kMaxSetupLineLength)) return false;
    ++pos;
    int64_t value = negative ? -magnitude : magnitude;
    if (value < INT32_MIN || value > INT32_MAX) return false;
    out[line] = static_cast<int32_t>(value);
  }
  return pos == size && out[kSetupLines - 1] <= kMaxSetupLength;
}

// Length of the longest of the lines the reader reads (the first 23), line
// breaks not counted.
size_t LongestReadLine(const uint8_t* data, size_t size) {
  size_t longest = 0;
  size_t length = 0;
  int lines = 0;
  for (size_t i = 0; i < size && lines < kSetupLines; ++i) {
    if (data[i] == '\n') {
      ++lines;
      length = 0;
    } else if (++length > longest) {
      longest = length;
    }
  }
  return longest;
}

int Initialize() {
  __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
  return 0;
}

int TestOneInput(const uint8_t* data, size_t size) {
  // The stream reads the input in place; an empty input still needs a
  // buffer address, since fmemopen would allocate one for a null pointer.
  static uint8_t empty[1];
  void* buffer = size == 0 ? empty : const_cast<uint8_t*>(data);
  FILE* in = fmemopen(buffer, size, "r");
  if (in == nullptr) Fail("fmemopen failed");

  SetupValues_t values;
  std::vector<std::string> warnings;
  g_largest = 0;
  g_watching = true;
  Status status = ParseSetup(in, "fuzz", &values, &warnings);
  g_watching = false;
  fclose(in);

  if (g_largest > kLargestAllocation) Fail("reader made a large allocation");

  if (!status.ok() && status.message().empty()) Fail("error without a message");
  if (status.ok() && values.value[kSetupLines - 1] > kMaxSetupLength) {
    Fail("accepted a length above the maximum");
  }
  if (status.ok() && LongestReadLine(data, size) > static_cast<size_t>(kMaxSetupLineLength)) {
    Fail("accepted a line above the cap");
  }

  int32_t expected[kSetupLines];
  if (ParsePlainFile(data, size, expected)) {
    if (!status.ok()) Fail("well-formed file rejected");
    if (!warnings.empty()) Fail("well-formed file gave warnings");
    for (int i = 0; i < kSetupLines; ++i) {
      if (values.value[i] != expected[i]) Fail("value differs from the file");
    }
  }
  return 0;
}

}  // namespace

}  // namespace thistle

extern "C" int LLVMFuzzerInitialize(int*, char***) { return thistle::Initialize(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return thistle::TestOneInput(data, size);
}
