#ifndef THISTLE_DRIVER_OPTION_TABLE_H_
#define THISTLE_DRIVER_OPTION_TABLE_H_

// The options as one table, read by the parser, --help and the shell
// completions.

// The program's options as one table: the command-line parser and --help
// (driver/cli.cc, with CLI11) and the shell completions (tools/, a host
// tool built without CLI11) are all made from it.

#include <string>
#include <vector>

#include "base/status.h"
#include "driver/cli.h"

namespace thistle {

// What an option takes after its name.
enum class ValueKind_t {
  kFlag,     // nothing: "--resume"
  kInteger,  // a whole number, written as digits, from `least` to `most`
  kNumber,   // a decimal number (digits and a point), from `least` to `most`
  kFile,     // a file name, never empty
  kText,     // any other text (a plan)
  kChoice,   // one of `choices`
};

// What the options write into as they are met: the command line, and what
// the parser checks once every option is read.
struct OptionTarget_t {
  CommandLine_t* cl = nullptr;
  bool version = false;      // --version was given
  bool every_given = false;  // --checkpoint-every was given
};

// An option's value, checked against its kind: `text` as given, and the
// number it reads as (kInteger, kNumber) or the index of the choice.
struct OptionValue_t {
  std::string text;
  long integer = 0;
  double number = 0;
  size_t choice = 0;
};

// One option of the program.
struct OptionEntry_t {
  std::string names;  // as CLI11 writes them: "-j,--jobs"
  ValueKind_t kind = ValueKind_t::kFlag;
  std::string value_name;  // the value in --help ("N", "FILE"); "" for a flag
  std::string noun;        // the value in messages ("number of jobs"); "" for the long name
  std::vector<std::string> choices;  // kChoice: the values, in the order --help gives them
  double least = 0;                  // kInteger, kNumber: the range of the value
  double most = 0;
  std::string group;  // the --help group
  std::string help;   // one paragraph, which --help wraps
  // Only thistle-search-mpi takes it; thistle-search refuses it and leaves
  // it out of --help.
  bool mpi_only = false;
  // Means nothing with --report, which refuses it.
  bool refused_with_report = false;
  // Means nothing with --compare, which refuses it.
  bool refused_with_compare = false;
  // Writes the value into the target; empty for --help, which the parser
  // itself handles.
  void (*set)(const OptionValue_t& value, OptionTarget_t* target) = nullptr;
};

// Every option, in the order --help lists them within their group (and
// the groups in the order of their first option).
const std::vector<OptionEntry_t>& ProgramOptions();

// The option's long name ("--jobs"), or its short one when it has none.
std::string LongName(const OptionEntry_t& entry);

// The option's names one by one ("-j", "--jobs").
std::vector<std::string> OptionNames(const OptionEntry_t& entry);

// Reads `text` as a value of `entry`'s kind and range; fails with the
// message the user sees, saying what is wrong with it.
Status ReadOptionValue(const OptionEntry_t& entry, const std::string& text, OptionValue_t* value);

}  // namespace thistle

#endif  // THISTLE_DRIVER_OPTION_TABLE_H_
