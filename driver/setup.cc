#include "driver/setup.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "plan/garden_steps.h"
#include "view/result_formats.h"

namespace thistle {

namespace {

// What atoi would make of one line, gathered character by character so that
// a line of any length costs constant memory.
class LineValue {
 public:
  void Clear() { *this = LineValue(); }

  // The phase only moves forward, so a second sign ends the number: "-12x3" gives -12, while "+-5"
  // gives 0 with no digits seen.
  void Feed(int c) {
    switch (phase_) {
      case kBlanks:
        if (c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r') return;
        if (c == '+' || c == '-') {
          negative_ = c == '-';
          phase_ = kDigits;
          return;
        }
        phase_ = kDigits;
        [[fallthrough]];
      case kDigits:
        if (c >= '0' && c <= '9') {
          has_digits_ = true;
          // Beyond 2^31 the value cannot fit; stop growing to avoid overflow.
          if (magnitude_ <= (int64_t{1} << 31)) magnitude_ = magnitude_ * 10 + (c - '0');
          return;
        }
        phase_ = kRest;
        return;
      case kRest: return;
    }
  }

  bool has_digits() const { return has_digits_; }
  // The negative side reaches one further: -2147483648 fits, 2147483648 does not. Feed stops
  // growing only past 2^31, so an overlong number still fails here. Ask this before value(), whose
  // cast narrows to 32 bits.
  bool fits() const {
    return negative_ ? magnitude_ <= (int64_t{1} << 31) : magnitude_ < (int64_t{1} << 31);
  }
  int32_t value() const { return static_cast<int32_t>(negative_ ? -magnitude_ : magnitude_); }

 private:
  enum Phase { kBlanks, kDigits, kRest };
  Phase phase_ = kBlanks;
  bool negative_ = false;
  bool has_digits_ = false;
  int64_t magnitude_ = 0;
};

std::string Where(const std::string& name, int line) {
  return "setup file '" + name + "' line " + std::to_string(line);
}

}  // namespace

Status ParseSetup(FILE* in, const std::string& name, SetupValues_t* values,
                  std::vector<std::string>* warnings) {
  // The stream is good, at its end (last line had no line break) or failed
  // (end of file before any character of a line); in the last two states a
  // read leaves the previous line's text, and so its value, in place.
  enum { kGood, kAtEnd, kFailed } stream = kGood;
  LineValue line;
  int lines_in_file = 0;
  for (int i = 0; i < kSetupLines; ++i) {
    if (stream == kGood) {
      line.Clear();
      int c = getc(in);
      if (c == EOF) {
        stream = kFailed;
      } else {
        ++lines_in_file;
        int length = 0;
        while (c != EOF && c != '\n' && length <= kMaxSetupLineLength) {
          line.Feed(c);
          ++length;
          c = getc(in);
        }
        if (length > kMaxSetupLineLength) {
          // However much follows, the line cannot be a setup line: stop
          // here rather than read a file that never ends one.
          return Status::Error(Where(name, i + 1) + ": longer than " +
                               std::to_string(kMaxSetupLineLength) +
                               " characters (a setup line holds one number and perhaps a comment)");
        }
        if (c == EOF) stream = kAtEnd;
      }
      if (ferror(in)) {
        return Status::Error("cannot read setup file '" + name + "': " + strerror(errno));
      }
      if (lines_in_file == i + 1) {
        if (!line.fits()) {
          return Status::Error(Where(name, i + 1) + ": value does not fit a 32-bit integer");
        }
        if (!line.has_digits()) {
          warnings->push_back(Where(name, i + 1) + " holds no integer; read as 0");
        }
      }
    }
    values->value[i] = line.value();
  }
  if (lines_in_file < kSetupLines) {
    std::string first = std::to_string(lines_in_file + 1);
    std::string lines = lines_in_file + 1 == kSetupLines
                            ? "line " + first
                            : "lines " + first + "-" + std::to_string(kSetupLines);
    warnings->push_back("setup file '" + name + "' has " + std::to_string(lines_in_file) + " of " +
                        std::to_string(kSetupLines) + " lines; " + lines + " read as " +
                        std::to_string(values->value[kSetupLines - 1]));
  }
  const int32_t length = values->length();
  if (length > kMaxSetupLength) {
    return Status::Error(Where(name, kSetupLines) + ": length " + std::to_string(length) +
                         " is above the maximum " + std::to_string(kMaxSetupLength));
  }
  return Status::Ok();
}

void PrintSetupEcho(const SetupValues_t& values, FILE* out) {
  PrintSetupLine(values.switches(), values.roughness(), values.length(), out);
}

Status ReadSetup(const char* path, std::vector<std::string>* warnings, Setup_t* setup) {
  FILE* in = fopen(path, "r");
  if (in == nullptr) {
    return Status::Error(std::string("cannot open setup file '") + path + "': " + strerror(errno));
  }
  // Opening a directory for reading succeeds; reading it would not.
  struct stat info;
  if (fstat(fileno(in), &info) == 0 && S_ISDIR(info.st_mode)) {
    fclose(in);
    return Status::Error(std::string("cannot open setup file '") + path + "': " + strerror(EISDIR));
  }
  Status status = ParseSetup(in, path, &setup->values, warnings);
  fclose(in);
  // On failure `settings` keeps what it had, although `values` may already be partly filled.
  if (status.ok()) setup->settings = setup->values.Settings();
  return status;
}

}  // namespace thistle
