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

}  // namespace

Status ParseCommandLine(int argc, char** argv, CommandLine_t* cl) {
  bool options_done = false;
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
          "  -h, --help      show this help and exit\n"
          "  --version       show the version and exit\n"
          "  --              end of options\n"
          "\n"
          "SETUP_FILE (default: %s) holds one integer per line, 23 lines:\n"
          "  lines 1-21  transfer rules 2 to 22: 0 voids the rule, anything else\n"
          "              enables it\n"
          "  line 22     roughness: the largest stride through quiet stretches\n"
          "  line 23     length: number of movable actions (at most %d)\n"
          "Each line is read like atoi: leading blanks, a sign and digits; the rest\n"
          "of the line is ignored.\n"
          "\n"
          "Exit status: 0 both passes done, 1 the output could not be written or\n"
          "memory ran out, 2 usage or setup error, or the threads could not start.\n"
          "Ctrl-C (SIGINT) or SIGTERM stops the search, keeps the results written\n"
          "so far and ends the program by that signal (a shell sees 130 or 143).\n",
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
