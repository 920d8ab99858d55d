#ifndef THISTLE_DRIVER_CLI_H_
#define THISTLE_DRIVER_CLI_H_

#include <cstdio>
#include <string>

#include "base/status.h"

namespace thistle {

constexpr const char kProgramName[] = "thistle-search";
// The project's version (CMakeLists.txt, project()), as --version prints it.
extern const char kProgramVersion[];
constexpr const char kDefaultSetupPath[] = "setup_voids.txt";

// Exit statuses of the program.
constexpr int kExitOk = 0;
constexpr int kExitOutputFailed = 1;
constexpr int kExitUsage = 2;

// Seconds between two checkpoints unless --checkpoint-every says otherwise,
// and the least it may say.
constexpr double kDefaultCheckpointEvery = 60;
constexpr double kLeastCheckpointEvery = 0.1;

// Seconds of silence after which thistle-search-mpi gives a process up
// unless --rank-timeout says otherwise, and the least it may say.
constexpr double kDefaultRankTimeout = 60;
constexpr double kLeastRankTimeout = 1;

// What the command line asks for.
struct CommandLine_t {
  enum Action_t { kRun, kHelp, kVersion };
  Action_t action = kRun;
  std::string setup_path = kDefaultSetupPath;
  bool setup_path_given = false;
  int jobs = 0;                 // 0: one per CPU the program may run on
  int progress = -1;            // -1: when standard error is a terminal; 0 off; 1 on
  bool reference = false;       // straightforward evaluation, for checking
  std::string output_path;      // --output: results to this file, not stdout
  std::string checkpoint_path;  // --checkpoint: keep the search state here
  double checkpoint_every = kDefaultCheckpointEvery;  // seconds between saves
  bool resume = false;                                // go on from the checkpoint if there is one
  // thistle-search-mpi: seconds of silence after which a process is given up
  double rank_timeout = kDefaultRankTimeout;
  enum Format_t { kText, kJsonl };
  Format_t format = kText;
  // --show: grow this one plan (a result line or its plan) instead of a search.
  bool show = false;
  std::string show_plan;
  bool exact = false;    // --exact: levels as C99 hex floats
  std::string svg_path;  // --svg: where the chart goes; "" for none
  // --report: write an HTML page of this search output ("-": standard
  // input) instead of a search; "" for none.
  std::string report_path;
};

// Which program reads the command line: thistle-search, or
// thistle-search-mpi, which alone takes the options of an MPI job
// (--rank-timeout).
struct Program_t {
  bool mpi = false;
  std::string mpi_library;  // thistle-search-mpi: the MPI it is built with
};

// Parses argv (with CLI11) as `program`'s command line; fails with a usage
// message on an unknown option, a bad or missing value, a value given to a
// flag ("--progress=1"), an option that needs another (--resume and
// --checkpoint-every need --checkpoint), an option that means nothing with
// --report, more than one setup path, or an option of the other program
// (--rank-timeout without MPI). -h or --help before "--" asks for the help
// whatever else is there.
Status ParseCommandLine(int argc, char** argv, const Program_t& program,
                        CommandLine_t* command_line);

// Writes --version's text: the version and the checkpoint format's on the
// first line, which scripts read and which stays as it is, then how the
// build was made (compiler, build type, target, arithmetic, MPI, vector
// level).
void PrintVersion(FILE* out, const Program_t& program);

// CPUs this process may run on (its affinity mask, as nproc counts them):
// the default number of jobs.
int AvailableCpus();

// The threads a search on `cl` takes: one for --reference, else --jobs,
// else one per CPU (AvailableCpus).
int JobsOf(const CommandLine_t& cl);

// Writes `program`'s --help text, made from the same option table as the
// parser.
void PrintUsage(FILE* out, const Program_t& program);

}  // namespace thistle

#endif  // THISTLE_DRIVER_CLI_H_
