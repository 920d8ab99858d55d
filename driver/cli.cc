#include "driver/cli.h"

#include <sched.h>

#include <CLI/CLI.hpp>
#include <string>
#include <thread>
#include <vector>

#include "driver/option_table.h"
#include "driver/setup.h"
#include "model/precision.h"
#include "resume/checkpoint.h"
#include "view/run_comparison.h"

namespace thistle {

const char kProgramVersion[] = THISTLE_VERSION;

namespace {

// A usage error found while the command line is read; its text is the
// message as the user sees it.
struct UsageError : CLI::ParseError {
  explicit UsageError(const std::string& message)
      : CLI::ParseError("UsageError", message, CLI::ExitCodes::ValidationError) {}
};

// What the parser fills in besides what the options set.
struct Extras_t {
  OptionTarget_t target;
  std::vector<std::string> paths;  // every argument that is not an option
};

// Every option of the table, acting on `extras->target` as it is met on the
// command line (so the last of repeated or opposite options wins). An
// option of the MPI program is known to the other, so that it is refused by
// name, but left out of its help.
void DefineOptions(CLI::App* app, const Program_t& program, Extras_t* extras) {
  OptionTarget_t* target = &extras->target;
  for (const OptionEntry_t& entry : ProgramOptions()) {
    CLI::Option* opt = nullptr;
    const bool refused = entry.mpi_only && !program.mpi;
    if (refused) {
      opt = app->add_option_function<std::string>(entry.names, [&entry](const std::string&) {
        throw UsageError("only the MPI program, thistle-search-mpi, takes " + LongName(entry));
      });
    } else if (entry.set == nullptr) {
      opt = app->set_help_flag(entry.names, entry.help);
    } else if (entry.kind == ValueKind_t::kFlag) {
      opt = app->add_flag_callback(
          entry.names, [&entry, target] { entry.set(OptionValue_t(), target); }, entry.help);
    } else {
      opt = app->add_option_function<std::string>(
          entry.names,
          [&entry, target](const std::string& text) {
            OptionValue_t value;
            Status status = ReadOptionValue(entry, text, &value);
            if (!status.ok()) throw UsageError(status.message());
            entry.set(value, target);
          },
          entry.help);
      opt->option_text(entry.value_name);
    }
    opt->group(refused ? "" : entry.group);
    // Act when met, in command-line order (CLI11 would otherwise run the
    // callbacks in the order of the table).
    opt->trigger_on_parse();
  }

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
void MakeApp(CLI::App* app, const Program_t& program, Extras_t* extras) {
  app->name(kProgramName);
  app->description(kDescription);
  app->footer(Footer());
  app->formatter(std::make_shared<HelpFormatter>());
  app->allow_extras();  // unknown options are reported below, in our words
  DefineOptions(app, program, extras);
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

// Options that --report would leave unused, or that ask for something
// else: refused as --show refuses a search's checkpoint options.
Status RefuseWithReport(const CLI::App& app) {
  for (const OptionEntry_t& entry : ProgramOptions()) {
    if (entry.refused_with_report && app.get_option(LongName(entry))->count() > 0) {
      return Status::Error(LongName(entry) + " has no meaning with --report");
    }
  }
  return Status::Ok();
}

// Options that --compare would leave unused, and its results files: two
// to kMostComparedRuns, standard input once at most.
Status CheckCompare(const CLI::App& app, const std::vector<std::string>& paths) {
  for (const OptionEntry_t& entry : ProgramOptions()) {
    const CLI::Option* given = app.get_option_no_throw(LongName(entry));
    if (entry.refused_with_compare && given != nullptr && given->count() > 0) {
      return Status::Error(LongName(entry) + " has no meaning with --compare");
    }
  }
  if (paths.size() < 2) return Status::Error("--compare needs two or more results files");
  if (paths.size() > static_cast<size_t>(kMostComparedRuns)) {
    return Status::Error("--compare takes at most " + std::to_string(kMostComparedRuns) +
                         " results files (given " + std::to_string(paths.size()) + ")");
  }
  int stdin_count = 0;
  for (const std::string& path : paths) stdin_count += path == "-";
  if (stdin_count > 1) return Status::Error("--compare reads standard input ('-') once at most");
  return Status::Ok();
}

}  // namespace

Status ParseCommandLine(int argc, char** argv, const Program_t& program, CommandLine_t* cl) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  CLI::App app;
  Extras_t extras;
  extras.target.cl = cl;
  MakeApp(&app, program, &extras);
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
    if (extras.target.version) cl->action = CommandLine_t::kVersion;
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
                         : extras.target.every_given  ? "--checkpoint-every"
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
  if (extras.target.version) {
    cl->action = CommandLine_t::kVersion;
  } else if (cl->checkpoint_path.empty()) {
    if (cl->resume) return Status::Error("--resume needs --checkpoint FILE");
    if (extras.target.every_given)
      return Status::Error("--checkpoint-every needs --checkpoint FILE");
  }
  return Status::Ok();
}

void PrintUsage(FILE* out, const Program_t& program) {
  CLI::App app;
  CommandLine_t unused;
  Extras_t extras;
  extras.target.cl = &unused;
  MakeApp(&app, program, &extras);
  fputs(app.help().c_str(), out);
}

void PrintVersion(FILE* out, const Program_t& program) {
  fprintf(out, "%s %s (%s %d)\n", kProgramName, kProgramVersion, kCheckpointFormat,
          kCheckpointVersion);
#if defined(__clang__)
  const std::string compiler = "clang " + std::to_string(__clang_major__) + "." +
                               std::to_string(__clang_minor__) + "." +
                               std::to_string(__clang_patchlevel__);
#elif defined(__GNUC__)
  const std::string compiler = std::string("GCC ") + __VERSION__;
#else
  const std::string compiler = "an unknown compiler";
#endif
#if defined(__x86_64__)
  const char* target = "x86-64";
#elif defined(__aarch64__)
  const char* target = "aarch64";
#else
  const char* target = "another target";
#endif
  // The search has one evaluation path today; a vectorised one will name
  // its level here.
  fprintf(out, "build: %s, %s, %s, %s, MPI: %s, vector: none (scalar)\n", compiler.c_str(),
          THISTLE_BUILD_TYPE, target,
          THISTLE_EXT_IS_SOFT ? "software extended (SoftExtended)" : "x87 extended (long double)",
          program.mpi ? program.mpi_library.c_str() : "none");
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

}  // namespace thistle
