#ifndef THISTLE_DRIVER_SETUP_H_
#define THISTLE_DRIVER_SETUP_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/status.h"
#include "plan/garden_steps.h"
#include "search/settings.h"

// Lines of a setup file: 21 rule switches, the roughness, the length.
constexpr int kSetupLines = 23;
// Longest length a setup file may ask for: the sequence has one digit more
// than the length, and the position table has room for kMaxSearchLength.
constexpr int kMaxSetupLength = kMaxSearchLength - 1;

// Largest stride of the search (setup line 22).
extern int32_t g_skiprunMAX;

// The 23 values of a setup file, as written in it.
struct SetupValues_t {
  int32_t value[kSetupLines];
};

// Reads the 23 values from `in`, line by line, each converted like atoi
// (leading blanks, a sign, digits; the rest of the line ignored). A file that
// ends early yields zeros after a final line break and repeats of an
// unterminated last line. Memory stays bounded whatever the line lengths.
// Fails on a read error, on a value outside 32 bits and on a length above
// kMaxSetupLength; `name` is used in messages. Adds a note to `warnings` for
// each line without an integer and for a short file.
Status ParseSetup(FILE* in, const std::string& name, SetupValues_t* values,
                  std::vector<std::string>* warnings);

// Stores the values: DailyVoids[2..22], g_skiprunMAX and g_Search_Length.
void ApplySetup(const SetupValues_t& values);

// Writes the echo line "Voids:1,1,... roughness:R, length:L".
void PrintSetupEcho(const SetupValues_t& values, FILE* out);

// Opens the setup file at `path` and parses it into `values`.
Status ReadSetup(const char* path, std::vector<std::string>* warnings, SetupValues_t* values);

// The run's settings as the globals hold them (after ApplySetup).
RunSettings_t CurrentRunSettings();

// Opens the setup file at `path`, parses and applies it, and writes the echo
// line to `out`. Nothing is applied or written when it fails.
Status g_read_setup(const char* path, std::vector<std::string>* warnings,
                    FILE* out = stdout);

#endif  // THISTLE_DRIVER_SETUP_H_
