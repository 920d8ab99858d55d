#include "driver/cli.h"

#include <sched.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "driver/setup.h"
#include "view/run_comparison.h"

const char kProgramVersion[] = THISTLE_VERSION;

namespace {

constexpr int kMinJobs = 1;
constexpr int kMaxJobs = 256;

// Help groups, in the order --help lists them.
constexpr const char kSearchGroup[] = "Search";
constexpr const char kShowGroup[] = "Looking at one plan";
constexpr const char kReportGroup[] = "Looking at a run";
constexpr const char kOutputGroup[] = "Output";
constexpr const char kRunGroup[] = "Long runs";
constexpr const char kInfoGroup[] = "Information";

// Parses a --jobs value: a whole number from kMinJobs to kMaxJobs.
bool ParseJobs(const std::string& text, int* jobs) {
  if (text.empty() || text.size() > 9) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  const long value = strtol(text.c_str(), nullptr, 10);
  if (value < kMinJobs || value > kMaxJobs) return false;
  *jobs = static_cast<int>(value);
  return true;
}

// Parses a --checkpoint-every or --rank-timeout value: seconds, a decimal
// number of at least `least`.
bool ParseSeconds(const std::string& text, double least, double* seconds) {
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return false;
  char* end = nullptr;
  errno = 0;
  const double value = strtod(text.c_str(), &end);
  if (errno != 0 || *end != '\0' || !(value >= least) || value > 1e9) {
    return false;
  }
  *seconds = value;
  return true;
}

// A usage error found while the command line is read; its text is the
// message as the user sees it.
struct UsageError : CLI::ParseError {
  explicit UsageError(const std::string& message)
      : CLI::ParseError("UsageError", message, CLI::ExitCodes::ValidationError) {}
};

// What the parser fills in besides the CommandLine_t.
struct Extras_t {
  bool version = false;            // --version was given
  bool every_given = false;        // --checkpoint-every was given
  std::vector<std::string> paths;  // every argument that is not an option
};

// Every option of the program, in the order --help lists them within their
// group. Each one writes into `cl` as it is met on the command line (so the
// last of repeated or opposite options wins). The help text of an option is
// one paragraph: the help formatter wraps it.
void DefineOptions(CLI::App* app, CommandLine_t* cl, Extras_t* extras) {
  app->add_option_function<std::string>(
         "-j,--jobs",
         [cl](const std::string& value) {
           if (!ParseJobs(value, &cl->jobs)) {
             throw UsageError("invalid number of jobs '" + value + "' (a whole number from " +
                              std::to_string(kMinJobs) + " to " + std::to_string(kMaxJobs) + ")");
           }
         },
         "evaluate plans on N threads, N from " + std::to_string(kMinJobs) + " to " +
             std::to_string(kMaxJobs) +
             " (default: one per CPU the program may run on); the output does not depend on N")
      ->option_text("N")
      ->group(kSearchGroup);
  app->add_flag_callback(
         "--progress", [cl] { cl->progress = 1; }, "show a progress line on standard error")
      ->group(kSearchGroup);
  app->add_flag_callback(
         "--no-progress", [cl] { cl->progress = 0; },
         "never show it (default: shown when standard error is a terminal)")
      ->group(kSearchGroup);
  app->add_flag_callback(
         "--reference", [cl] { cl->reference = true; },
         "use the straightforward evaluation (slow, one thread; for checks)")
      ->group(kSearchGroup);

  // A file name option: its value may not be empty.
  auto file_option = [app](const char* names, std::string* into, const std::string& help) {
    return app
        ->add_option_function<std::string>(
            names,
            [into, names](const std::string& value) {
              if (value.empty()) {
                const std::string all = names;
                throw UsageError("option '" + all.substr(all.rfind(',') + 1) +
                                 "' needs a file name");
              }
              *into = value;
            },
            help)
        ->option_text("FILE");
  };
  app->add_option_function<std::string>(
         "--show",
         [cl](const std::string& plan) {
           cl->show = true;
           cl->show_plan = plan;
         },
         "grow this one plan and print its season step by step instead of a search: a result "
         "line as the search prints it, or only its plan, quoted as one argument; the sun "
         "level at t0 gives the pass")
      ->option_text("PLAN")
      ->group(kShowGroup);
  app->add_flag_callback(
         "--exact", [cl] { cl->exact = true; },
         "with --show: the levels as C99 hex floats, to compare bit for bit")
      ->group(kShowGroup);
  file_option("--svg", &cl->svg_path, "with --show: also write a chart of the season to FILE (SVG)")
      ->group(kShowGroup);

  file_option("--report", &cl->report_path,
              "write an HTML page of the results in FILE (a search's output, text or JSON "
              "Lines, whole or cut short; - for standard input) instead of a search: each "
              "result with its season, filters, sorting and charts, in one page that needs "
              "no network; the setup is the output's own, or SETUP_FILE when given")
      ->group(kReportGroup);
  app->add_flag_callback(
         "--compare", [cl] { cl->compare = true; },
         "compare the runs whose results files (text or JSON Lines, - for standard input "
         "once) are the arguments, two to " +
             std::to_string(thistle::kMostComparedRuns) +
             ", instead of a search: the settings that differ, the result keys only in each "
             "run, in all and in some, and the keys whose pattern, plan or pass differs; with "
             "--format jsonl as records, with --format html as a page")
      ->group(kReportGroup);

  app->add_option_function<std::string>(
         "--format",
         [cl](const std::string& format) {
           if (format == "text") {
             cl->format = CommandLine_t::kText;
           } else if (format == "jsonl") {
             cl->format = CommandLine_t::kJsonl;
           } else if (format == "html") {
             cl->format = CommandLine_t::kHtml;
           } else {
             throw UsageError("unknown format '" + format + "' (text, jsonl or html)");
           }
         },
         "text (default): the lines described below; jsonl: one JSON object a line for the "
         "setup, each pass and each result (with --show: each step; with --compare: each "
         "run, each key and the summary); html: with --compare, the comparison page")
      ->option_text("FORMAT")
      ->group(kOutputGroup);

  file_option("-o,--output", &cl->output_path,
              "write the output to FILE (from its start, as a shell's > does) instead of "
              "standard output; - is standard output")
      ->group(kOutputGroup);
  file_option("--checkpoint", &cl->checkpoint_path,
              "keep the state of the search in FILE (and the one before in FILE.prev): saved "
              "at the start, every --checkpoint-every seconds, after the first pass, on SIGINT, "
              "SIGTERM or SIGHUP and at the end; an existing FILE is never overwritten without "
              "--resume")
      ->group(kRunGroup);
  app->add_option_function<std::string>(
         "--checkpoint-every",
         [cl, extras](const std::string& value) {
           if (!ParseSeconds(value, kLeastCheckpointEvery, &cl->checkpoint_every)) {
             throw UsageError("invalid --checkpoint-every '" + value +
                              "' (seconds, a decimal number of at least 0.1)");
           }
           extras->every_given = true;
         },
         "seconds between checkpoints (default 60, at least 0.1)")
      ->option_text("SECONDS")
      ->group(kRunGroup);
  app->add_flag_callback(
         "--resume", [cl] { cl->resume = true; },
         "go on from the checkpoint FILE when it exists, else start the run: "
         "one command line, rerun until it exits 0, finishes the run")
      ->group(kRunGroup);
  app->add_option_function<std::string>(
         "--rank-timeout",
         [cl](const std::string& value) {
           if (!ParseSeconds(value, kLeastRankTimeout, &cl->rank_timeout)) {
             throw UsageError("invalid --rank-timeout '" + value +
                              "' (seconds, a decimal number of at least 1)");
           }
         },
         "thistle-search-mpi: a process not heard from for SECONDS (default 60, at least 1) "
         "is named and the job stops as for a dead process, with the checkpoint of the "
         "results committed so far")
      ->option_text("SECONDS")
      ->group(kRunGroup);

  app->set_help_flag("-h,--help", "show this help and exit")->group(kInfoGroup);
  app->add_flag_callback(
         "--version", [extras] { extras->version = true; }, "show the version and exit")
      ->group(kInfoGroup);

  // Every option above acts when it is met, in command-line order (CLI11
  // would otherwise run the callbacks in the order of this table).
  for (CLI::Option* opt : app->get_options()) opt->trigger_on_parse();

  // The setup file: every argument that is not an option is taken, so that
  // a second one can be named in the message.
  app->add_option("SETUP_FILE", extras->paths);
}

// Wraps `text` into lines of at most `width` characters, each but the first
// indented by `indent` spaces.
std::string Wrap(const std::string& text, size_t indent, size_t width) {
  std::string out;
  size_t column = indent;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    start = end + 1;
    if (word.empty()) continue;
    if (column > indent && column + 1 + word.size() > width) {
      out += "\n" + std::string(indent, ' ');
      column = indent;
    } else if (column > indent) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
  }
  return out;
}

// The --help layout: usage, description, one block per option group with
// the option names on the left and the wrapped help on the right, then the
// footer.
class HelpFormatter : public CLI::Formatter {
 public:
  static constexpr size_t kColumn = 18;
  static constexpr size_t kWidth = 78;

  std::string make_help(const CLI::App* app, std::string, CLI::AppFormatMode) const override {
    std::string out = std::string("Usage: ") + kProgramName + " [OPTIONS] [SETUP_FILE]\n" +
                      "       " + kProgramName + " --compare [OPTIONS] RUN_A RUN_B [RUN...]\n\n";
    out += Wrap(app->get_description(), 0, kWidth) + "\n";
    for (const std::string& group : app->get_groups()) {
      const std::vector<const CLI::Option*> opts = app->get_options(
          [&group](const CLI::Option* o) { return o->get_group() == group && o->nonpositional(); });
      if (group.empty() || opts.empty()) continue;
      out += "\n" + group + ":\n";
      for (const CLI::Option* opt : opts) out += Row(opt);
    }
    return out + "\n" + app->get_footer();
  }

 private:
  // "  -j, --jobs N    help...", the help below the names when they are long.
  static std::string Row(const CLI::Option* opt) {
    std::string names = "  ";
    bool first = true;
    for (const std::string& s : opt->get_snames()) {
      names += (first ? "-" : ", -") + s;
      first = false;
    }
    for (const std::string& l : opt->get_lnames()) {
      names += (first ? "--" : ", --") + l;
      first = false;
    }
    if (!opt->get_option_text().empty()) names += " " + opt->get_option_text();
    if (names.size() + 2 > kColumn) names += "\n" + std::string(kColumn, ' ');
    else names += std::string(kColumn - names.size(), ' ');
    return names + Wrap(opt->get_description(), kColumn, kWidth) + "\n";
  }
};

const char kDescription[] =
    "Grows a simulated thistle through a 40-step season under each plan of a fixed plan "
    "sequence, first with no sun and then with a high sun, and prints every new result "
    "once: the pattern of output levels and the plan that produced it.";

std::string Footer() {
  return std::string(
             "An argument after -- is never an option: \"-- -f.txt\" names a setup file.\n"
             "\n"
             "SETUP_FILE (default: ") +
         kDefaultSetupPath +
         ") holds one integer per line, 23 lines:\n"
         "  lines 1-21  transfer rules 2 to 22: 0 voids the rule, anything else\n"
         "              enables it\n"
         "  line 22     roughness: the largest stride through quiet stretches\n"
         "  line 23     length: number of movable actions (at most " +
         std::to_string(kMaxSetupLength) +
         ")\n"
         "Each line is read like atoi: leading blanks, a sign and digits; the rest\n"
         "of the line is ignored.\n"
         "\n"
         "Long runs: with --output a resumed run cuts the output file back to what\n"
         "the checkpoint covers and adds to it, so that the file ends as an\n"
         "uninterrupted run's whatever stopped it. To standard output a resumed\n"
         "run prints what follows the checkpoint: after a stop signal (below) that\n"
         "continues the output exactly, but after a kill (SIGKILL, a crash) lines\n"
         "printed since the last checkpoint come again; use --output for runs that\n"
         "may be killed.\n"
         "\n"
         "Exit status: 0 both passes done (with --show: the plan shown; with\n"
         "--report: the page written), 1 the output or a checkpoint could not be\n"
         "written or memory ran out, 2 usage, setup or checkpoint error (a PLAN or\n"
         "a results file that does not read among them), or the threads could not\n"
         "start. Ctrl-C (SIGINT), SIGTERM or SIGHUP (the terminal closed; unless\n"
         "ignored, as under nohup) stops the search, keeps the results written so\n"
         "far (and saves the checkpoint) and ends the program by that signal (a\n"
         "shell sees 130, 143 or 129). One run at a time uses a checkpoint: it\n"
         "holds FILE.lock while it runs; another is refused.\n"
         "\n"
         "With --compare, as diff and cmp: 0 every run has the same results (keys,\n"
         "patterns, plans), 1 they differ, 2 trouble (a results file that does not\n"
         "read or has no setup echo, a usage error, a failed write).\n";
}

// The program's parser, options and help.
void MakeApp(CLI::App* app, CommandLine_t* cl, Extras_t* extras) {
  app->name(kProgramName);
  app->description(kDescription);
  app->footer(Footer());
  app->formatter(std::make_shared<HelpFormatter>());
  app->allow_extras();  // unknown options are reported below, in our words
  DefineOptions(app, cl, extras);
}

// Whether a setup path given with --show is rather the rest of an unquoted
// plan: a listing token ("t38:w4s99") that names no file.
bool LooksLikePlan(const std::string& arg) {
  if (arg.size() < 3 || arg[0] != 't' || arg.find(':') == std::string::npos) return false;
  FILE* f = fopen(arg.c_str(), "r");
  if (f != nullptr) {
    fclose(f);
    return false;
  }
  return true;
}

// What CLI11 would take silently or in the wrong order: --help anywhere
// before "--" wins over everything else; a flag given a value
// ("--progress=1") is an error rather than a setting.
Status CheckBeforeParsing(const CLI::App& app, const std::vector<std::string>& args, bool* help) {
  *help = false;
  for (const std::string& arg : args) {
    if (arg == "--") break;
    if (arg == "-h" || arg == "--help") {
      *help = true;
      return Status::Ok();
    }
  }
  for (const std::string& arg : args) {
    if (arg == "--") break;
    const size_t eq = arg.find('=');
    if (arg.compare(0, 2, "--") != 0 || eq == std::string::npos) continue;
    const CLI::Option* opt = app.get_option_no_throw(arg.substr(0, eq));
    if (opt != nullptr && opt->get_expected_max() == 0) {
      return Status::Error("option '" + arg.substr(0, eq) + "' takes no value (given '" + arg +
                           "')");
    }
    // CLI11 would take the next argument as the value of "--output=".
    if (opt != nullptr && eq + 1 == arg.size()) {
      return Status::Error("option '" + arg.substr(0, eq) + "' needs a value (given '" + arg +
                           "')");
    }
  }
  return Status::Ok();
}

// Options that --compare would leave unused, and its results files: two
// or more, standard input once at most.
Status CheckCompare(const CLI::App& app, const std::vector<std::string>& paths) {
  for (const char* name :
       {"--report", "--show", "--exact", "--svg", "--checkpoint", "--checkpoint-every", "--resume",
        "--rank-timeout", "--jobs", "--reference", "--progress", "--no-progress"}) {
    if (app.get_option(name)->count() > 0) {
      return Status::Error(std::string(name) + " has no meaning with --compare");
    }
  }
  if (paths.size() < 2) return Status::Error("--compare needs two or more results files");
  if (paths.size() > static_cast<size_t>(thistle::kMostComparedRuns)) {
    return Status::Error("--compare takes at most " + std::to_string(thistle::kMostComparedRuns) +
                         " results files (given " + std::to_string(paths.size()) + ")");
  }
  int stdin_count = 0;
  for (const std::string& path : paths) stdin_count += path == "-";
  if (stdin_count > 1) return Status::Error("--compare reads standard input ('-') once at most");
  return Status::Ok();
}

// Options that --report would leave unused, or that ask for something
// else: refused as --show refuses a search's checkpoint options.
Status RefuseWithReport(const CLI::App& app) {
  for (const char* name : {"--show", "--exact", "--svg", "--format", "--checkpoint",
                           "--checkpoint-every", "--resume", "--rank-timeout"}) {
    if (app.get_option(name)->count() > 0) {
      return Status::Error(std::string(name) + " has no meaning with --report");
    }
  }
  return Status::Ok();
}

}  // namespace

Status ParseCommandLine(int argc, char** argv, CommandLine_t* cl) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  CLI::App app;
  Extras_t extras;
  MakeApp(&app, cl, &extras);
  bool help = false;
  Status status = CheckBeforeParsing(app, args, &help);
  if (!status.ok()) return status;
  if (help) {
    cl->action = CommandLine_t::kHelp;
    return Status::Ok();
  }
  // CLI11 takes the arguments last first.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    cl->action = CommandLine_t::kHelp;
    return Status::Ok();
  } catch (const UsageError& e) {
    return Status::Error(e.what());
  } catch (const CLI::ArgumentMismatch&) {
    // An option that takes a value came last, without one.
    return Status::Error("option '" + args.back() + "' needs a value");
  } catch (const CLI::ParseError& e) {
    return Status::Error(e.what());
  }
  // What CLI11 did not take: unknown options, and the "--" mark itself.
  for (const std::string& arg : app.remaining()) {
    if (arg != "--") return Status::Error("unknown option '" + arg + "'");
  }
  if (cl->compare) {
    Status status = CheckCompare(app, extras.paths);
    if (!status.ok()) return status;
    cl->compare_paths = extras.paths;
    if (extras.version) cl->action = CommandLine_t::kVersion;
    if (cl->output_path == "-") cl->output_path.clear();
    return Status::Ok();
  }
  if (cl->format == CommandLine_t::kHtml) return Status::Error("--format html needs --compare");
  if (extras.paths.size() > 1) {
    return Status::Error("more than one setup file given ('" + extras.paths[0] + "' and '" +
                         extras.paths[1] + "')");
  }
  if (!cl->report_path.empty()) {
    Status status = RefuseWithReport(app);
    if (!status.ok()) return status;
  }
  if (!cl->show && (cl->exact || !cl->svg_path.empty())) {
    return Status::Error(std::string(cl->exact ? "--exact" : "--svg") + " needs --show");
  }
  if (cl->show) {
    // Options of a search that --show would leave unused.
    const char* unused = !cl->checkpoint_path.empty() ? "--checkpoint"
                         : cl->resume                 ? "--resume"
                         : extras.every_given         ? "--checkpoint-every"
                                                      : nullptr;
    if (unused != nullptr)
      return Status::Error(std::string(unused) + " has no meaning with --show");
  }
  // "-o -" is standard output, as the shell's tools have it.
  if (cl->output_path == "-") cl->output_path.clear();
  if (cl->show && extras.paths.size() == 1 && LooksLikePlan(extras.paths[0])) {
    return Status::Error("'" + extras.paths[0] +
                         "' is part of the plan, not a setup file: quote the whole plan after "
                         "--show");
  }
  if (!extras.paths.empty()) {
    cl->setup_path = extras.paths.front();
    cl->setup_path_given = true;
  }
  if (extras.version) {
    cl->action = CommandLine_t::kVersion;
  } else if (cl->checkpoint_path.empty()) {
    if (cl->resume) return Status::Error("--resume needs --checkpoint FILE");
    if (extras.every_given) return Status::Error("--checkpoint-every needs --checkpoint FILE");
  }
  return Status::Ok();
}

void PrintUsage(FILE* out) {
  CLI::App app;
  CommandLine_t unused;
  Extras_t extras;
  MakeApp(&app, &unused, &extras);
  fputs(app.help().c_str(), out);
}

int JobsOf(const CommandLine_t& cl) {
  if (cl.reference) return 1;
  return cl.jobs > 0 ? cl.jobs : AvailableCpus();
}

// CPUs this process may run on (its affinity mask, as nproc counts them).
int AvailableCpus() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  const int n = static_cast<int>(std::thread::hardware_concurrency());
  return n > 0 ? n : 1;
}
