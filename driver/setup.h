#ifndef THISTLE_DRIVER_SETUP_H_
#define THISTLE_DRIVER_SETUP_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/status.h"
#include "plan/garden_steps.h"
#include "search/settings.h"

namespace thistle {

// A setup file as read: its values and the run's settings they give.
struct Setup_t {
  SetupValues_t values;
  RunSettings_t settings;
};

// Longest setup line read, its line break not counted: room for a number
// and a long comment after it. A longer line (a file that never ends one,
// such as /dev/zero) is refused as soon as it passes this.
constexpr int kMaxSetupLineLength = 64 * 1024;

// Reads the 23 values from `in`, line by line, each converted like atoi
// (leading blanks, a sign, digits; the rest of the line ignored). A file that
// ends early yields zeros after a final line break and repeats of an
// unterminated last line. Memory stays bounded whatever the line lengths.
// Fails on a read error, on a line longer than kMaxSetupLineLength, on a
// value outside 32 bits and on a length above kMaxSetupLength; `name` is
// used in messages. Adds a note to `warnings` for each line without an
// integer and for a short file.
Status ParseSetup(FILE* in, const std::string& name, SetupValues_t* values,
                  std::vector<std::string>* warnings);

// Writes the echo line "Voids:1,1,... roughness:R, length:L" (PrintSetupLine).
void PrintSetupEcho(const SetupValues_t& values, FILE* out);

// Opens the setup file at `path` and parses it into `setup`: its values and
// the run's settings.
Status ReadSetup(const char* path, std::vector<std::string>* warnings, Setup_t* setup);

}  // namespace thistle

#endif  // THISTLE_DRIVER_SETUP_H_
