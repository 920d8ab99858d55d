#include "driver/cli.h"

#include <sched.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "driver/setup.h"

namespace {

// Parses a --jobs value: a whole number from 1 up.
bool ParseJobs(const char* text, int* jobs) {
  if (*text == '\0') return false;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
  }
  errno = 0;
  long value = strtol(text, nullptr, 10);
  if (errno != 0 || value < 1 || value > 256) return false;
  *jobs = static_cast<int>(value);
  return true;
}

// Parses a --checkpoint-every value: seconds, a decimal number of at least
// kLeastCheckpointEvery.
bool ParseSeconds(const std::string& text, double* seconds) {
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return false;
  char* end = nullptr;
  errno = 0;
  const double value = strtod(text.c_str(), &end);
  if (errno != 0 || *end != '\0' || !(value >= kLeastCheckpointEvery) || value > 1e9) {
    return false;
  }
  *seconds = value;
  return true;
}

}  // namespace

Status ParseCommandLine(int argc, char** argv, CommandLine_t* cl) {
  bool options_done = false;
  bool every_given = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (!options_done && arg[0] == '-' && arg[1] != '\0') {
      std::string opt = arg;
      std::string value;
      bool has_value = false;
      size_t eq = opt.find('=');
      if (opt.compare(0, 2, "--") == 0 && eq != std::string::npos) {
        value = opt.substr(eq + 1);
        opt = opt.substr(0, eq);
        has_value = true;
      }
      if (opt == "--") {
        options_done = true;
      } else if (opt == "-h" || opt == "--help") {
        cl->action = CommandLine_t::kHelp;
      } else if (opt == "--version") {
        cl->action = CommandLine_t::kVersion;
      } else if (opt == "-j" || opt == "--jobs" || opt.compare(0, 2, "-j") == 0) {
        if (opt.size() > 2 && opt[1] == 'j') {
          value = opt.substr(2);  // -j8
          has_value = true;
        } else if (!has_value) {
          if (i + 1 >= argc) return Status::Error(opt + " needs a number of jobs");
          value = argv[++i];
        }
        if (!ParseJobs(value.c_str(), &cl->jobs)) {
          return Status::Error("invalid number of jobs '" + value +
                               "' (a whole number from 1 to 256)");
        }
      } else if (opt == "-o" || opt == "--output" || opt == "--checkpoint" ||
                 opt == "--checkpoint-every") {
        if (!has_value) {
          if (i + 1 >= argc) return Status::Error(opt + " needs a value");
          value = argv[++i];
        }
        if (opt == "--checkpoint-every") {
          if (!ParseSeconds(value, &cl->checkpoint_every)) {
            return Status::Error("invalid --checkpoint-every '" + value +
                                 "' (seconds, a decimal number of at least 0.1)");
          }
          every_given = true;
        } else if (value.empty()) {
          return Status::Error(opt + " needs a file name");
        } else if (opt == "--checkpoint") {
          cl->checkpoint_path = value;
        } else {
          cl->output_path = value;
        }
      } else if (opt == "--resume" && !has_value) {
        cl->resume = true;
      } else if (opt == "--progress" && !has_value) {
        cl->progress = 1;
      } else if (opt == "--no-progress" && !has_value) {
        cl->progress = 0;
      } else if (opt == "--reference" && !has_value) {
        cl->reference = true;
      } else {
        return Status::Error("unknown option '" + std::string(arg) + "'");
      }
      continue;
    }
    if (cl->setup_path_given) {
      return Status::Error("more than one setup file given ('" + cl->setup_path +
                           "' and '" + arg + "')");
    }
    cl->setup_path = arg;
    cl->setup_path_given = true;
  }
  if (cl->action == CommandLine_t::kRun && cl->checkpoint_path.empty()) {
    if (cl->resume) return Status::Error("--resume needs --checkpoint FILE");
    if (every_given) return Status::Error("--checkpoint-every needs --checkpoint FILE");
  }
  return Status::Ok();
}

void PrintUsage(FILE* out) {
  fprintf(out,
          "Usage: %s [OPTIONS] [SETUP_FILE]\n"
          "\n"
          "Grows a simulated thistle through a 40-step season under each plan of\n"
          "a fixed plan sequence, first with no sun and then with a high sun, and\n"
          "prints every new result once: the pattern of output levels and the plan\n"
          "that produced it.\n"
          "\n"
          "Options:\n"
          "  -j, --jobs N    evaluate plans on N threads (default: one per CPU the\n"
          "                  program may run on); the output does not depend on N\n"
          "  --progress      show a progress line on standard error\n"
          "  --no-progress   never show it (default: shown when standard error is\n"
          "                  a terminal)\n"
          "  --reference     use the straightforward evaluation (slow, one thread;\n"
          "                  for checks)\n"
          "  -o, --output FILE\n"
          "                  write the results to FILE (from its start) instead of\n"
          "                  standard output\n"
          "  -h, --help      show this help and exit\n"
          "  --version       show the version and exit\n"
          "  --              end of options\n"
          "\n"
          "Long runs:\n"
          "  --checkpoint FILE\n"
          "                  keep the state of the search in FILE (and the one\n"
          "                  before in FILE.prev): saved every --checkpoint-every\n"
          "                  seconds, after a pass, on SIGINT or SIGTERM and at the\n"
          "                  end; an existing FILE is never overwritten without\n"
          "                  --resume\n"
          "  --checkpoint-every SECONDS\n"
          "                  seconds between checkpoints (default 60, at least 0.1)\n"
          "  --resume        go on from the checkpoint FILE when it exists, else\n"
          "                  start the run: one command line, rerun until it exits\n"
          "                  0, finishes the run. With --output the output file is\n"
          "                  cut back to what the checkpoint covers and added to,\n"
          "                  so it ends as an uninterrupted run's. To standard\n"
          "                  output a resumed run prints what follows the\n"
          "                  checkpoint: after SIGINT or SIGTERM that continues the\n"
          "                  output exactly, but after a kill (SIGKILL, a crash)\n"
          "                  lines printed since the last checkpoint come again, so\n"
          "                  use --output for runs that may be killed.\n"
          "\n"
          "SETUP_FILE (default: %s) holds one integer per line, 23 lines:\n"
          "  lines 1-21  transfer rules 2 to 22: 0 voids the rule, anything else\n"
          "              enables it\n"
          "  line 22     roughness: the largest stride through quiet stretches\n"
          "  line 23     length: number of movable actions (at most %d)\n"
          "Each line is read like atoi: leading blanks, a sign and digits; the rest\n"
          "of the line is ignored.\n"
          "\n"
          "Exit status: 0 both passes done, 1 the output or a checkpoint could not\n"
          "be written or memory ran out, 2 usage, setup or checkpoint error, or the\n"
          "threads could not start. Ctrl-C (SIGINT) or SIGTERM stops the search,\n"
          "keeps the results written so far (and saves the checkpoint) and ends the\n"
          "program by that signal (a shell sees 130 or 143).\n",
          kProgramName, kDefaultSetupPath, kMaxSetupLength);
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
