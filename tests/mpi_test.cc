// The MPI program through mpirun on this machine: the output of
// thistle-search --jobs 1 for any number of processes and threads, setup
// errors ending every process alike, and the faults: a process killed, a
// signal to mpirun or to every process. Skipped, saying why, when the MPI
// program is not built.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace thistle {

namespace {

using thistle_test::FileHolds;
using thistle_test::ReadFile;
using thistle_test::Rules;
using thistle_test::RunOptions;
using thistle_test::RunProgram;
using thistle_test::RunResult;
using thistle_test::SetupText;
using thistle_test::SignalWhen;
using thistle_test::WriteFile;

#ifdef THISTLE_MPI_BINARY
constexpr const char* kMpiBinary = THISTLE_MPI_BINARY;
constexpr const char* kMpiexec = THISTLE_MPIEXEC;
#else
constexpr const char* kMpiBinary = nullptr;
constexpr const char* kMpiexec = nullptr;
#endif

#define REQUIRE_MPI()                                                              \
  if (kMpiBinary == nullptr) {                                                     \
    GTEST_SKIP() << "thistle-search-mpi is not built (Open MPI was not found, or " \
                    "THISTLE_MPI=OFF; `make mpi` installs it and builds it)";      \
  }

const std::string kGolden = std::string(THISTLE_SOURCE_DIR) + "/tests/golden/default_setup.txt";

// mpirun's arguments for `ranks` processes of the MPI program with `args`:
// more processes than cores are fine, and each may use every core.
std::vector<std::string> MpirunArgs(int ranks, const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  if (geteuid() == 0) argv.push_back("--allow-run-as-root");
  for (const char* a : {"--oversubscribe", "--bind-to", "none", "-np"}) argv.push_back(a);
  argv.push_back(std::to_string(ranks));
  argv.push_back(kMpiBinary);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

RunResult RunMpi(int ranks, const std::vector<std::string>& args, const std::string& cwd,
                 RunOptions options = RunOptions()) {
  options.program = kMpiexec;
  if (options.timeout == 0) options.timeout = 600;
  return RunProgram(MpirunArgs(ranks, args), cwd, options);
}

// The processes of the job under mpirun `pid`, by rank.
std::vector<pid_t> Ranks(pid_t mpirun, int ranks) {
  std::vector<pid_t> found(static_cast<size_t>(ranks), 0);
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent* entry = readdir(proc)) {
    const pid_t pid = atoi(entry->d_name);
    if (pid <= 0) continue;
    std::string dir = std::string("/proc/") + entry->d_name;
    std::string stat = ReadFile(dir + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // After the command: state, then the parent's id.
    if (atoi(stat.c_str() + close + 4) != mpirun) continue;
    std::string env = ReadFile(dir + "/environ");
    const std::string key = std::string("OMPI_COMM_WORLD_RANK=");
    for (size_t at = 0; at < env.size(); at = env.find('\0', at) + 1) {
      if (env.compare(at, key.size(), key) == 0) {
        const int rank = atoi(env.c_str() + at + key.size());
        if (rank >= 0 && rank < ranks) found[static_cast<size_t>(rank)] = pid;
        break;
      }
      if (env.find('\0', at) == std::string::npos) break;
    }
  }
  closedir(proc);
  return found;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

class MpiTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::TempDir() + "thistle_mpi_test_" + std::to_string(getpid());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

// THISTLE_MPI_SPANS that does not read as four sizes (a sign, a missing or
// extra field, a number too large, the minimum above the maximum) is
// warned of and the built-in sizes are used; the output is the same.
TEST_F(MpiTest, SpanSizesThatDoNotReadAreWarnedOf) {
  REQUIRE_MPI();
  WriteFile(dir_ + "/setup.txt", SetupText({}, "1", "1"));
  const RunResult want = RunProgram({"--jobs", "1", "setup.txt"}, dir_);
  for (const char* spans : {"-1,1,1,1", "1,2,3", "1,,2,3", "1,2,3,4,", "99999999999999999999,1,1,1",
                            "4,4,8,2", "1,4,2,8"}) {
    SCOPED_TRACE(spans);
    setenv("THISTLE_MPI_SPANS", spans, 1);
    const RunResult got = RunMpi(1, {"--jobs", "1", "setup.txt"}, dir_);
    unsetenv("THISTLE_MPI_SPANS");
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out, want.out);
    const bool warned = got.err.find("warning: THISTLE_MPI_SPANS='" + std::string(spans) +
                                     "' is not FIRST") != std::string::npos;
    EXPECT_EQ(warned, std::string(spans) != "1,4,2,8") << got.err;
  }
}

struct SmallSetup {
  const char* name;
  std::string text;
  const char* spans;  // THISTLE_MPI_SPANS, or null for the built-in sizes
};

void PrintTo(const SmallSetup& setup, std::ostream* os) { *os << setup.name; }

class MpiSmallSetupTest : public MpiTest, public testing::WithParamInterface<SmallSetup> {};

// Tiny spans put most of the work, and its candidates, on the other
// processes, so that cancels and start-overs cross the link all the time;
// the larger setups take somewhat larger ones, to keep the time down.
TEST_P(MpiSmallSetupTest, SameOutputAsOneThreadAtEveryProcessCount) {
  REQUIRE_MPI();
  WriteFile(dir_ + "/setup.txt", GetParam().text);
  RunResult want = RunProgram({"--jobs", "1", "setup.txt"}, dir_);
  ASSERT_EQ(want.status, 0) << want.err;
  ASSERT_NE(want.out.find("\nSun High:\n"), std::string::npos);
  if (GetParam().spans != nullptr) setenv("THISTLE_MPI_SPANS", GetParam().spans, 1);
  for (int ranks : {1, 2, 3, 5}) {
    for (const char* jobs : {"1", "2"}) {
      SCOPED_TRACE(std::to_string(ranks) + " processes, --jobs " + jobs);
      RunResult got = RunMpi(ranks, {"--jobs", jobs, "setup.txt"}, dir_);
      EXPECT_EQ(got.status, 0) << got.err;
      EXPECT_EQ(got.out, want.out);
      EXPECT_EQ(got.err.find("thistle-search:"), std::string::npos) << got.err;
    }
  }
  unsetenv("THISTLE_MPI_SPANS");
}

INSTANTIATE_TEST_SUITE_P(
    Setups, MpiSmallSetupTest,
    testing::Values(
        SmallSetup{"every_plan", SetupText(Rules({}), "1", "2"), "1,4,2,8"},
        SmallSetup{"bursts", SetupText(Rules({2, 7, 12}), "3", "2"), "1,4,2,8"},
        SmallSetup{"sparse_rules", SetupText(Rules({6, 7, 8, 9, 14, 15, 16, 17, 18}), "22", "3"),
                   "2,32,16,128"},
        SmallSetup{"length_0", SetupText(Rules({}), "22", "0"), "1,4,2,8"},
        SmallSetup{"length_3", SetupText(Rules({}), "22", "3"), "2,32,16,128"},
        SmallSetup{"length_3_roughness_2",
                   ReadFile(std::string(THISTLE_SOURCE_DIR) + "/bench/setups/len3-rough2.txt"),
                   nullptr}),
    [](const testing::TestParamInfo<SmallSetup>& info) { return std::string(info.param.name); });

struct Layout {
  int ranks;
  int jobs;
};

class MpiShippedSetupTest : public testing::TestWithParam<Layout> {};

// With the built-in span sizes, on the shipped setup.
TEST_P(MpiShippedSetupTest, SlowRecordedOutput) {
  REQUIRE_MPI();
  const std::string golden = ReadFile(kGolden);
  ASSERT_FALSE(golden.empty());
  RunResult got = RunMpi(GetParam().ranks, {"--jobs", std::to_string(GetParam().jobs)},
                         THISTLE_SOURCE_DIR);
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_TRUE(got.out == golden) << "output differs from " << kGolden << "; first lines:\n"
                                 << got.out.substr(0, 600);
}

INSTANTIATE_TEST_SUITE_P(Layouts, MpiShippedSetupTest,
                         testing::Values(Layout{1, 1}, Layout{1, 2}, Layout{2, 1}, Layout{2, 2},
                                         Layout{3, 1}, Layout{3, 2}, Layout{5, 1}, Layout{5, 2}),
                         [](const testing::TestParamInfo<Layout>& info) {
                           return std::to_string(info.param.ranks) + "x" +
                                  std::to_string(info.param.jobs);
                         });

// Refusals end every process with thistle-search's status and message.
TEST_F(MpiTest, RefusesWhatThistleSearchRefuses) {
  REQUIRE_MPI();
  WriteFile(dir_ + "/long.txt", SetupText(Rules({}), "22", "40"));
  std::filesystem::create_directories(dir_ + "/folder");
  const std::vector<std::vector<std::string>> cases = {
      {"missing.txt"},  {"folder"},         {"long.txt"}, {"--jobs", "0", "long.txt"},
      {"--frobnicate"}, {"a.txt", "b.txt"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0]);
    RunResult want = RunProgram(args, dir_);
    ASSERT_EQ(want.status, 2);
    RunResult got = RunMpi(3, args, dir_);
    EXPECT_EQ(got.status, want.status) << got.err;
    EXPECT_EQ(got.out, want.out);
    // Said once, by process 0 (mpirun may add a note of its own).
    const size_t at = got.err.find(want.err);
    EXPECT_NE(at, std::string::npos) << got.err;
    EXPECT_EQ(got.err.find(want.err, at + 1), std::string::npos) << got.err;
  }
  RunResult version = RunMpi(2, {"--version"}, dir_);
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(StartsWith(version.out, "thistle-search ")) << version.out;
  // Once, by process 0: the version, then the build with its MPI.
  const std::vector<std::string> lines = thistle_test::Lines(version.out);
  ASSERT_EQ(lines.size(), 2u) << version.out;
  EXPECT_NE(lines[1].find(", MPI: Open MPI "), std::string::npos) << lines[1];
}

// A process killed mid-run ends the job, failing, with a message, soon.
TEST_F(MpiTest, SlowKilledProcessEndsTheJob) {
  REQUIRE_MPI();
  // Once the first pass is under way: its header is out.
  RunOptions options = SignalWhen(
      SIGKILL, [](const RunResult& r) { return r.out.find("\nNo Sun:\n") != std::string::npos; });
  options.to = [](pid_t mpirun) { return std::vector<pid_t>{Ranks(mpirun, 3)[1]}; };
  options.timeout = 60;
  RunResult got = RunMpi(3, {"--jobs", "1"}, THISTLE_SOURCE_DIR, options);
  ASSERT_GE(got.stop_seconds, 0) << "the job ended before process 1 was killed";
  EXPECT_NE(got.status, 0);
  EXPECT_LT(got.stop_seconds, 10.0);
  EXPECT_NE(got.err.find("rank 1"), std::string::npos) << got.err;
  EXPECT_TRUE(StartsWith(ReadFile(kGolden), got.out)) << got.out;
}

// Resumes the run of `dir` (checkpoint cp, output out.txt) on one machine
// until it is complete; the output must be the recorded one.
void ExpectResumeCompletes(const std::string& dir, const std::string& setup) {
  RunResult resumed = RunProgram(
      {"--jobs", "2", "--checkpoint", "cp", "--resume", "--output", "out.txt", setup}, dir);
  EXPECT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_TRUE(ReadFile(dir + "/out.txt") == ReadFile(kGolden)) << "resumed output differs";
}

// SIGTERM to mpirun, which passes it on to every process: process 0 stops
// cleanly, keeping every line written and the checkpoint, and says where it
// stood; thistle-search goes on from there to the exact output.
TEST_F(MpiTest, SlowSigtermToMpirunStopsCleanly) {
  REQUIRE_MPI();
  const std::string setup = std::string(THISTLE_SOURCE_DIR) + "/setup_voids.txt";
  // Once the search is under way (signals only stop it from then on),
  // however slowly the job started on a busy machine.
  RunOptions options = SignalWhen(SIGTERM, FileHolds(dir_ + "/out.txt", 200));
  options.timeout = 60;
  RunResult got = RunMpi(3, {"--jobs", "1", "--checkpoint", "cp", "--output", "out.txt", setup},
                         dir_, options);
  ASSERT_GE(got.stop_seconds, 0) << "the run ended before it was signalled";
  // Open MPI's mpirun itself ends with status 1 after it has stopped a job
  // on a signal, whatever the processes did.
  EXPECT_NE(got.status, 0);
  EXPECT_LT(got.stop_seconds, 10.0);
  EXPECT_NE(got.err.find("thistle-search: interrupted in pass"), std::string::npos) << got.err;
  EXPECT_TRUE(StartsWith(ReadFile(kGolden), ReadFile(dir_ + "/out.txt")));
  ExpectResumeCompletes(dir_, setup);
}

// A process stopped (SIGSTOP: alive to MPI, silent) is given up after
// --rank-timeout, whichever side went silent: a worker is named by process
// 0, which saves the checkpoint of what it committed; process 0 is named by
// each of the others. Either way the job ends failing within the timeout and
// a little, and the last checkpoint saved goes on to the exact output.
TEST_F(MpiTest, SlowStalledProcessIsGivenUp) {
  REQUIRE_MPI();
  const struct {
    int rank;
    const char* said;  // a part of the message naming it
  } cases[] = {
      {2, "thistle-search: process 2 has not been heard from for 3 seconds"},
      {0, ": process 0 has not been heard from for 3 seconds (--rank-timeout)"},
  };
  const std::string setup = std::string(THISTLE_SOURCE_DIR) + "/setup_voids.txt";
  for (const auto& c : cases) {
    SCOPED_TRACE("process " + std::to_string(c.rank) + " stopped");
    const std::string dir = dir_ + "/stopped" + std::to_string(c.rank);
    ASSERT_TRUE(std::filesystem::create_directory(dir));
    // Once the search is under way: the first results are out.
    RunOptions options = SignalWhen(SIGSTOP, FileHolds(dir + "/out.txt", 200));
    pid_t stopped = 0;
    options.to = [&stopped, &c](pid_t mpirun) {
      stopped = Ranks(mpirun, 3)[c.rank];
      return std::vector<pid_t>{stopped};
    };
    options.timeout = 120;
    const double timeout = 3;
    RunResult got = RunMpi(3,
                           {"--jobs", "1", "--rank-timeout", "3", "--checkpoint", "cp",
                            "--checkpoint-every", "0.2", "--output", "out.txt", setup},
                           dir, options);
    if (stopped > 0) kill(stopped, SIGCONT);  // should it outlive the job
    ASSERT_GE(got.stop_seconds, 0) << "no process " << c.rank << " found";
    const double took = got.stop_seconds;
    EXPECT_NE(got.status, 0);
    EXPECT_GT(took, timeout - 0.5);
    EXPECT_LT(took, timeout + 15);
    EXPECT_NE(got.err.find(c.said), std::string::npos) << got.err;
    EXPECT_TRUE(StartsWith(ReadFile(kGolden), ReadFile(dir + "/out.txt")));
    ExpectResumeCompletes(dir, setup);
  }
}

// SIGTERM to every process at once, as a batch scheduler sends it at the
// end of a time slot: the job ends by that signal, checkpoint written.
TEST_F(MpiTest, SlowSigtermToEveryProcessEndsByIt) {
  REQUIRE_MPI();
  const std::string setup = std::string(THISTLE_SOURCE_DIR) + "/setup_voids.txt";
  // Once the search is under way (signals only stop it from then on),
  // however slowly the job started on a busy machine.
  RunOptions options = SignalWhen(SIGTERM, FileHolds(dir_ + "/out.txt", 200));
  options.to = [](pid_t mpirun) { return Ranks(mpirun, 3); };
  options.timeout = 60;
  RunResult got = RunMpi(3, {"--jobs", "1", "--checkpoint", "cp", "--output", "out.txt", setup},
                         dir_, options);
  EXPECT_EQ(got.status, 128 + SIGTERM) << got.err;
  EXPECT_NE(got.err.find("thistle-search: interrupted in pass"), std::string::npos) << got.err;
  ExpectResumeCompletes(dir_, setup);
}

// A run stopped on one machine goes on under MPI, and a complete run
// resumed under MPI writes nothing and ends well.
TEST_F(MpiTest, SlowResumesARunOfThistleSearch) {
  REQUIRE_MPI();
  const std::string setup = std::string(THISTLE_SOURCE_DIR) + "/setup_voids.txt";
  const std::vector<std::string> args = {"--checkpoint", "cp",      "--resume",
                                         "--output",     "out.txt", setup};
  // Once the search is under way: the first results are out.
  RunOptions options = SignalWhen(SIGTERM, FileHolds(dir_ + "/out.txt", 200));
  options.timeout = 120;
  std::vector<std::string> first = {"--jobs", "1"};
  first.insert(first.end(), args.begin(), args.end());
  RunResult stopped = RunProgram(first, dir_, options);
  ASSERT_EQ(stopped.status, 128 + SIGTERM) << stopped.err;
  std::vector<std::string> rest = {"--jobs", "2"};
  rest.insert(rest.end(), args.begin(), args.end());
  RunResult resumed = RunMpi(3, rest, dir_);
  EXPECT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_TRUE(ReadFile(dir_ + "/out.txt") == ReadFile(kGolden)) << "resumed output differs";
  RunResult again = RunMpi(2, rest, dir_);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(ReadFile(dir_ + "/out.txt") == ReadFile(kGolden));
  // Refused as thistle-search refuses it: the checkpoint exists.
  RunResult refused = RunMpi(2, {"--checkpoint", "cp", "--output", "out.txt", setup}, dir_);
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("thistle-search: checkpoint 'cp' exists"), std::string::npos)
      << refused.err;
}

}  // namespace

}  // namespace thistle
