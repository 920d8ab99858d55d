/*
 * Builds the table of command-line options and turns the text given for an option into a checked
 * value. An entry holds its names, kind of value, bounds or choices, help text and, except for
 * --help, a setter. ReadOptionValue checks a text by the entry's kind and fills an OptionValue_t,
 * from which the setter copies the matching member into an OptionTarget_t. The setters check
 * nothing themselves, so one must run only after ReadOptionValue has returned Ok. The marks for
 * MPI and for clashes with --report and --compare are recorded here, not acted on.
 */
#include "driver/option_table.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace thistle {

namespace {

// These serve both as the bounds ReadOptionValue enforces and as the numbers in the help of
// --jobs, so the two cannot drift apart.
constexpr int kMinJobs = 1;
constexpr int kMaxJobs = 256;
// The most seconds --checkpoint-every and --rank-timeout take.
constexpr double kMostSeconds = 1e9;

// Help groups, in the order --help lists them.
constexpr const char kSearchGroup[] = "Search";
constexpr const char kShowGroup[] = "Looking at one plan";
constexpr const char kReportGroup[] = "Looking at a run";
constexpr const char kOutputGroup[] = "Output";
constexpr const char kRunGroup[] = "Long runs";
constexpr const char kInfoGroup[] = "Information";

// A bound as the user writes it: 0.1, 256, 1000000000.
std::string BoundText(double bound) {
  // With 15 significant digits 0.1 prints as 0.1, where 17 would show its binary rounding, and 1e9
  // prints in full because its exponent is below 15. The longest result, with sign, point and
  // exponent, fits the 32 bytes.
  char text[32];
  snprintf(text, sizeof text, "%.15g", bound);
  return text;
}

std::string Lowercase(std::string text) {
  // tolower is undefined for negative values other than EOF, which a plain char above 127 may be;
  // hence the cast to unsigned char.
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

// The options of each group, added to `t` in the order --help lists them.
void AddSearchOptions(std::vector<OptionEntry_t>* t) {
  OptionEntry_t o;
  o.names = "-j,--jobs";
  o.kind = ValueKind_t::kInteger;
  o.value_name = "N";
  o.noun = "number of jobs";
  o.least = kMinJobs;
  o.most = kMaxJobs;
  o.group = kSearchGroup;
  o.help = "evaluate plans on N threads, N from " + std::to_string(kMinJobs) + " to " +
           std::to_string(kMaxJobs) +
           " (default: one per CPU the program may run on); the output does not depend on N";
  o.set = [](const OptionValue_t& v, OptionTarget_t* to) {
    // The narrowing to int loses nothing, as ReadOptionValue lets through only values from
    // kMinJobs to kMaxJobs.
    to->cl->jobs = static_cast<int>(v.integer);
  };
  o.refused_with_compare = true;
  t->push_back(o);

  // Each option starts from a fresh entry. Without this reset --progress would inherit the value
  // kind, noun and bounds of --jobs.
  o = OptionEntry_t();
  o.names = "--progress";
  o.group = kSearchGroup;
  o.help = "show a progress line on standard error";
  o.set = [](const OptionValue_t&, OptionTarget_t* to) { to->cl->progress = 1; };
  o.refused_with_compare = true;
  t->push_back(o);

  o = OptionEntry_t();
  o.names = "--no-progress";
  o.group = kSearchGroup;
  o.help = "never show it (default: shown when standard error is a terminal)";
  // Writes the same field as --progress, so when both are applied the later setter wins.
  o.set = [](const OptionValue_t&, OptionTarget_t* to) { to->cl->progress = 0; };
  o.refused_with_compare = true;
  t->push_back(o);

  o = OptionEntry_t();
  o.names = "--reference";
  o.group = kSearchGroup;
  o.help = "use the straightforward evaluation (slow, one thread; for checks)";
  o.set = [](const OptionValue_t&, OptionTarget_t* to) { to->cl->reference = true; };
  o.refused_with_compare = true;
  t->push_back(o);
}

// Adds two groups, the options about one plan and then those about a run, so that the entries of a
// group stay next to each other in the table.
void AddShowOptions(std::vector<OptionEntry_t>* t) {
  OptionEntry_t o;
  o.names = "--show";
  o.kind = ValueKind_t::kText;
  o.value_name = "PLAN";
  o.group = kShowGroup;
  o.help =
      "grow this one plan and print its season step by step instead of a search: a result "
      "line as the search prints it, or only its plan, quoted as one argument; the sun "
      "level at t0 gives the pass";
  o.refused_with_report = true;
  o.set = [](const OptionValue_t& v, OptionTarget_t* to) {
    // The flag is kept apart from the text because ReadOptionValue accepts an empty PLAN:
    // show_plan alone could not tell that from no --show.
    to->cl->show = true;
    to->cl->show_plan = v.text;
  };
  o.refused_with_compare = true;
  t->push_back(o);

  o = OptionEntry_t();
  o.names = "--exact";
  o.group = kShowGroup;
  o.help = "with --show: the levels as C99 hex floats, to compare bit for bit";
  o.refused_with_report = true;
  o.set = [](const OptionValue_t&, OptionTarget_t* to) { to->cl->exact = true; };
  o.refused_with_compare = true;
  t->push_back(o);

  o = OptionEntry_t();
  o.names = "--svg";
  o.kind = ValueKind_t::kFile;
  o.value_name = "FILE";
  o.group = kShowGroup;
  o.help = "with --show: also write a chart of the season to FILE (SVG)";
  o.refused_with_report = true;
  o.set = [](const OptionValue_t& v, OptionTarget_t* to) { to->cl->svg_path = v.text; };
  o.refused_with_compare = true;
  t->push_back(o);

  o = OptionEntry_t();
  o.names = "--report";
  o.kind = ValueKind_t::kFile;
  o.value_name = "FILE";
  o.group = kReportGroup;
  o.help =
      "write an HTML page of the results in FILE (a search's output, text or JSON "
      "Lines, whole or cut short; - for standard input) instead of a search: each "
      "result with its season, filters, sorting and charts, in one page that needs "
      "no network; the setup is the output's own, or SETUP_FILE when given";
  // A FILE of "-" arrives here unchanged, since ReadOptionValue refuses only an empty name. The
  // entry is marked as clashing with --compare but, being --report itself, not with --report.
  o.set = [](const OptionValue_t& v, OptionTarget_t* to) { to->cl->report_path = v.text; };
  o.refused_with_compare = true;
  t->push_back(o);

  o = OptionEntry_t();
  o.names = "--compare";
  o.group = kReportGroup;
  o.help =
      "compare the runs whose results files (text or JSON Lines, - for standard input "
      "once) are the arguments, two or more, instead of a search: the settings that "
      "differ, the result keys only in each run, in all and in some, and the keys whose "
      "pattern, plan or pass differs; with --format jsonl as records, with --format html "
      "as a page";
  o.set = [](const OptionValue_t&, OptionTarget_t* to) { to->cl->compare = true; };
  t->push_back(o);
}

void AddOutputOptions(std::vector<OptionEntry_t>* t) {
  OptionEntry_t o;
  o.names = "--format";
  o.kind = ValueKind_t::kChoice;
  o.value_name = "FORMAT";
  o.noun = "format";
  o.choices = {"text", "jsonl", "html"};  // in the order of CommandLine_t::Format_t
  o.group = kOutputGroup;
  o.help =
      "text (default): the lines described below; jsonl: one JSON object a line for the "
      "setup, each pass and each result (with --show: each step; with --compare: each "
      "run, each key and the summary); html: with --compare, the comparison page";
  o.refused_with_report = true;
  o.set = [](const OptionValue_t& v, OptionTarget_t* to) {
    // The choice is the index of the matched text, cast straight to the enum: "jsonl" is index 1
    // and becomes the Format_t of value 1. A new format must therefore take the same place in both
    // lists.
    to->cl->format = static_cast<CommandLine_t::Format_t>(v.choice);
  };
  // Not marked as refused with --compare, unlike most options here, because --compare has output
  // in all three formats.
  t->push_back(o);

  o = OptionEntry_t();
  o.names = "-o,--output";
  o.kind = ValueKind_t::kFile;
  o.value_name = "FILE";
  o.group = kOutputGroup;
  o.help =
      "write the output to FILE (from its start, as a shell's > does) instead of "
      "standard output; - is standard output";
  o.set = [](const OptionValue_t& v, OptionTarget_t* to) { to->cl->output_path = v.text; };
  t->push_back(o);
}

void AddRunOptions(std::vector<OptionEntry_t>* t) {
  OptionEntry_t o;
  o.names = "--checkpoint";
  o.kind = ValueKind_t::kFile;
  o.value_name = "FILE";
  o.group = kRunGroup;
  o.help =
      "keep the state of the search in FILE (and the one before in FILE.prev): saved "
      "at the start, every --checkpoint-every seconds, after the first pass, on SIGINT, "
      "SIGTERM or SIGHUP and at the end; an existing FILE is never overwritten without "
      "--resume";
  o.refused_with_report = true;
  o.set = [](const OptionValue_t& v, OptionTarget_t* to) { to->cl->checkpoint_path = v.text; };
  o.refused_with_compare = true;
  t->push_back(o);

  o = OptionEntry_t();
  o.names = "--checkpoint-every";
  o.kind = ValueKind_t::kNumber;
  o.value_name = "SECONDS";
  // The bound enforced is this constant, but the help below spells out its numbers by hand, as
  // --rank-timeout does; a change to either constant needs its help text changed too.
  o.least = kLeastCheckpointEvery;
  o.most = kMostSeconds;
  o.group = kRunGroup;
  o.help = "seconds between checkpoints (default 60, at least 0.1)";
  o.refused_with_report = true;
  o.set = [](const OptionValue_t& v, OptionTarget_t* to) {
    to->cl->checkpoint_every = v.number;
    // Records that the option was given at all, which the number cannot show when the user writes
    // the default value.
    to->every_given = true;
  };
  o.refused_with_compare = true;
  t->push_back(o);

  o = OptionEntry_t();
  o.names = "--resume";
  o.group = kRunGroup;
  o.help =
      "go on from the checkpoint FILE when it exists, else start the run: "
      "one command line, rerun until it exits 0, finishes the run";
  o.refused_with_report = true;
  o.set = [](const OptionValue_t&, OptionTarget_t* to) { to->cl->resume = true; };
  o.refused_with_compare = true;
  t->push_back(o);

  o = OptionEntry_t();
  o.names = "--rank-timeout";
  o.kind = ValueKind_t::kNumber;
  o.value_name = "SECONDS";
  o.least = kLeastRankTimeout;
  o.most = kMostSeconds;
  o.group = kRunGroup;
  o.help =
      "thistle-search-mpi: a process not heard from for SECONDS (default 60, at least 1) "
      "is named and the job stops as for a dead process, with the checkpoint of the "
      "results committed so far";
  o.mpi_only = true;
  o.refused_with_report = true;
  o.set = [](const OptionValue_t& v, OptionTarget_t* to) { to->cl->rank_timeout = v.number; };
  o.refused_with_compare = true;
  t->push_back(o);
}

void AddInfoOptions(std::vector<OptionEntry_t>* t) {
  OptionEntry_t o;
  o.names = "-h,--help";
  o.group = kInfoGroup;
  o.help = "show this help and exit";
  // Pushed without a setter, so the code that applies options has to handle --help by itself and
  // not call set for it.
  t->push_back(o);

  o = OptionEntry_t();
  o.names = "--version";
  o.group = kInfoGroup;
  o.help = "show the version and exit";
  o.set = [](const OptionValue_t&, OptionTarget_t* to) { to->version = true; };
  t->push_back(o);
}

// The order of these calls is the order of the groups in the table, and should match that of the
// group names above.
std::vector<OptionEntry_t> MakeOptions() {
  std::vector<OptionEntry_t> t;
  AddSearchOptions(&t);
  AddShowOptions(&t);
  AddOutputOptions(&t);
  AddRunOptions(&t);
  AddInfoOptions(&t);
  return t;
}

// Whether `text` is a whole number written as digits alone (no sign that
// would wrap round, no blanks) short enough to read without overflow.
bool IsDigits(const std::string& text) {
  // The largest text accepted, 999999999, is below 2^31, so it fits even a 32-bit long. Leading
  // zeros count towards the nine: "007" passes, ten digits with the value 1 do not.
  if (text.empty() || text.size() > 9) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

const std::vector<OptionEntry_t>& ProgramOptions() {
  // Built on the first call and kept until the program ends, so callers may hold the reference.
  // C++ makes this initialisation happen once even when threads race to it.
  static const std::vector<OptionEntry_t> options = MakeOptions();
  return options;
}

std::vector<std::string> OptionNames(const OptionEntry_t& entry) {
  std::vector<std::string> names;
  size_t start = 0;
  // The test is <= so that the last name, which no comma follows, is still taken. For "-j,--jobs",
  // of size 9, start goes 0, 3, 10 and the loop yields "-j" and "--jobs". An empty string yields
  // one empty name, so the result is never empty.
  while (start <= entry.names.size()) {
    size_t comma = entry.names.find(',', start);
    if (comma == std::string::npos) comma = entry.names.size();
    names.push_back(entry.names.substr(start, comma - start));
    start = comma + 1;
  }
  return names;
}

// Relies on the long name being written last in `names`, as in "-o,--output".
std::string LongName(const OptionEntry_t& entry) { return OptionNames(entry).back(); }

// Sets value->text for every kind, even when it then fails; integer, number or choice is written
// only on success, and only the one that belongs to the kind.
Status ReadOptionValue(const OptionEntry_t& entry, const std::string& text, OptionValue_t* value) {
  value->text = text;
  // An entry without a noun is named by its option in messages, such as "invalid --rank-timeout
  // '5x'".
  const std::string noun = entry.noun.empty() ? LongName(entry) : entry.noun;
  switch (entry.kind) {
    case ValueKind_t::kFlag:
    case ValueKind_t::kText: return Status::Ok();
    case ValueKind_t::kFile:
      if (text.empty()) {
        return Status::Error("option '" + LongName(entry) + "' needs a file name");
      }
      return Status::Ok();
    case ValueKind_t::kInteger: {
      // Nine digits at most: the value fits a long, and a double exactly.
      const long integer = IsDigits(text) ? strtol(text.c_str(), nullptr, 10) : -1;
      // The -1 for a malformed text cannot clash with a real value, which is digits only, so both
      // failures share one message. Both bounds are themselves allowed: for --jobs 1 and 256 pass,
      // 0 and 257 do not.
      if (integer < 0 || static_cast<double>(integer) < entry.least ||
          static_cast<double>(integer) > entry.most) {
        return Status::Error("invalid " + noun + " '" + text + "' (a whole number from " +
                             BoundText(entry.least) + " to " + BoundText(entry.most) + ")");
      }
      value->integer = integer;
      return Status::Ok();
    }
    case ValueKind_t::kNumber: {
      // strtod would also take an exponent, a sign, blanks, hex, inf and
      // nan: the value is digits with at most one point, as the help says.
      const std::string what = "invalid " + noun + " '" + text + "' (" +
                               Lowercase(entry.value_name) + "): ";
      char* end = nullptr;
      // strtod sets errno on a range error but does not clear it on success, so an old value would
      // make a good number fail.
      errno = 0;
      const double number = strtod(text.c_str(), &end);
      // Each test catches something the others let through: an empty text leaves *end at the
      // terminator, "1e3" is read whole by strtod but has a letter, and "1.2.3" has only allowed
      // characters but stops at the second point.
      if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos ||
          errno != 0 || *end != '\0') {
        return Status::Error(what +
                             "write a decimal number, digits with at most one point "
                             "(no exponent, no sign)");
      }
      if (number < entry.least) {
        return Status::Error(what + "the least it takes is " + BoundText(entry.least));
      }
      if (number > entry.most) {
        return Status::Error(what + "the most it takes is " + BoundText(entry.most));
      }
      value->number = number;
      return Status::Ok();
    }
    case ValueKind_t::kChoice:
      for (size_t i = 0; i < entry.choices.size(); ++i) {
        // The match is exact, so case counts and abbreviations are refused.
        if (text == entry.choices[i]) {
          value->choice = i;
          return Status::Ok();
        }
      }
      std::string all;
      for (size_t i = 0; i < entry.choices.size(); ++i) {
        // Joins the choices for the message as "text, jsonl or html". The test for the first comes
        // before the test for the last, so a single choice gets no " or " in front.
        all += (i == 0 ? "" : i + 1 == entry.choices.size() ? " or " : ", ") + entry.choices[i];
      }
      return Status::Error("unknown " + noun + " '" + text + "' (" + all + ")");
  }
  // Every case above returns, so this is reached only by a kind that has no case, whose text is
  // then accepted unchecked.
  return Status::Ok();
}

}  // namespace thistle
