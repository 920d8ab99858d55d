// The program as a user runs it: options, setup file errors, exit statuses
// and where messages go.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sched.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "driver/cli.h"
#include "model/precision.h"
#include "resume/checkpoint.h"
#include "tests/test_support.h"

namespace thistle {

namespace {

using thistle_test::kEmulated;
using thistle_test::kSanitized;
using thistle_test::Lines;
using thistle_test::RunOptions;
using thistle_test::RunProgram;
using thistle_test::RunResult;
using thistle_test::SetupText;
using thistle_test::WriteFile;

// Every message line carries the program's name.
void ExpectMessages(const std::string& err) {
  if (err.empty()) {
    ADD_FAILURE() << "no message on stderr";
    return;
  }
  EXPECT_EQ(err.back(), '\n') << err;
  for (const std::string& line : Lines(err)) {
    EXPECT_EQ(line.rfind("thistle-search: ", 0), 0u) << line;
  }
}

const char kSmallEcho[] =
    "Voids:1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1, roughness:1, length:0\n";

// A directory of setup files shared by all cases.
class CliTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = testing::TempDir() + "thistle_cli_test_" + std::to_string(getpid());
    std::filesystem::create_directories(dir_ + "/adir");
    std::filesystem::create_directories(dir_ + "/withdefault");
    std::string small = SetupText({}, "1", "0");
    Write("small.txt", small);
    Write("-dash.txt", small);
    Write("withdefault/setup_voids.txt", small);
    Write("long.txt", SetupText({}, "1", "40"));
    Write("overflow.txt", SetupText({"1", "1", "1", "2147483648"}, "1", "0"));
    // Short of its last line (read as 0) and with a line holding no integer.
    Write("short.txt", SetupText({}, "1", "0").substr(0, small.size() - 2));
    Write("letter.txt", SetupText({"1", "1", "1", "abc"}, "1", "0"));
    Write("zero.txt", SetupText({"1", "1", "1", "0"}, "1", "0"));
    // A megabyte of comment after line 2's value.
    Write("comment.txt", SetupText({"1", "1 " + std::string(1 << 20, 'x')}, "1", "0"));
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }

  static void Write(const std::string& name, const std::string& text) {
    WriteFile(dir_ + "/" + name, text);
  }

  static std::string dir_;
};

std::string CliTest::dir_;

struct CliCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::string out;  // stdout, or its start when out_is_prefix
  bool out_is_prefix;
  std::vector<std::string> err;  // fragments of stderr; none: stderr empty
  const char* stdout_path = nullptr;
  const char* cwd = "";  // below the test directory
};

TEST_F(CliTest, Cases) {
  const std::string usage = "Usage: thistle-search [OPTIONS] [SETUP_FILE]\n";
  const CliCase cases[] = {
      {"short help", {"-h"}, 0, usage, true, {}},
      {"long help", {"--help"}, 0, usage, true, {}},
      {"version", {"--version"}, 0, "thistle-search ", true, {}},
      {"unknown long option", {"--frobnicate", "small.txt"}, 2, "", false, {"'--frobnicate'"}},
      {"unknown short option", {"-q", "small.txt"}, 2, "", false, {"'-q'"}},
      {"flag given a value",
       {"--progress=1", "small.txt"},
       2,
       "",
       false,
       {"'--progress' takes no value"}},
      {"empty value for a flag",
       {"--reference=", "small.txt"},
       2,
       "",
       false,
       {"'--reference' takes no value"}},
      {"help given a value", {"--help=x"}, 2, "", false, {"'--help' takes no value"}},
      {"version given a value", {"--version=1"}, 2, "", false, {"'--version' takes no value"}},
      {"help wins over an unknown option", {"--frobnicate", "--help"}, 0, usage, true, {}},
      {"help wins over a bad value", {"--jobs", "0", "-h"}, 0, usage, true, {}},
      {"help wins over a missing value", {"--help", "--jobs"}, 0, usage, true, {}},
      {"help wins over two paths", {"a.txt", "b.txt", "--help"}, 0, usage, true, {}},
      {"help wins over a flag with a value", {"--progress=1", "--help"}, 0, usage, true, {}},
      {"help wins over version", {"--version", "--help"}, 0, usage, true, {}},
      {"dash path without --", {"-dash.txt"}, 2, "", false, {"'-dash.txt'"}},
      {"-- ends options", {"--", "-dash.txt"}, 0, kSmallEcho, true, {}},
      {"-- makes --help a path",
       {"--", "--help"},
       2,
       "",
       false,
       {"thistle-search: cannot open setup file '--help': No such file or directory"}},
      {"two paths", {"small.txt", "zero.txt"}, 2, "", false, {"small.txt", "zero.txt"}},
      {"three paths", {"small.txt", "small.txt", "small.txt"}, 2, "", false, {"small.txt"}},
      {"jobs 0", {"--jobs", "0", "small.txt"}, 2, "", false, {"'0'"}},
      {"jobs x", {"--jobs", "x", "small.txt"}, 2, "", false, {"'x'"}},
      {"jobs=0", {"--jobs=0", "small.txt"}, 2, "", false, {"'0'"}},
      {"-j -1", {"-j", "-1", "small.txt"}, 2, "", false, {"'-1'"}},
      {"jobs without value", {"small.txt", "--jobs"}, 2, "", false, {"--jobs"}},
      {"jobs 3", {"--jobs", "3", "small.txt"}, 0, kSmallEcho, true, {}},
      {"jobs=2", {"--jobs=2", "small.txt"}, 0, kSmallEcho, true, {}},
      {"-j2", {"-j2", "small.txt"}, 0, kSmallEcho, true, {}},
      {"no progress, reference",
       {"--no-progress", "--reference", "small.txt"},
       0,
       kSmallEcho,
       true,
       {}},
      {"reference with jobs",
       {"--reference", "-j", "3", "small.txt"},
       0,
       kSmallEcho,
       true,
       {"warning: --reference runs on one thread; --jobs 3 is ignored"}},
      {"default path", {}, 0, kSmallEcho, true, {}, nullptr, "withdefault"},
      {"missing file",
       {"missing.txt"},
       2,
       "",
       false,
       {"thistle-search: cannot open setup file 'missing.txt': No such file or directory\n"}},
      {"directory",
       {"adir"},
       2,
       "",
       false,
       {"thistle-search: cannot open setup file 'adir': Is a directory\n"}},
      {"length 40", {"long.txt"}, 2, "", false, {"line 23", "40", "39"}},
      {"value above 32 bits", {"overflow.txt"}, 2, "", false, {"line 4"}},
      {"setup line above the cap",
       {"comment.txt"},
       2,
       "",
       false,
       {"thistle-search: setup file 'comment.txt' line 2: longer than 65536 characters"}},
      // Refused once the line passes the cap, not read for ever.
      {"setup that never ends a line",
       {"/dev/zero"},
       2,
       "",
       false,
       {"thistle-search: setup file '/dev/zero' line 1: longer than 65536 characters (a setup "
        "line holds one number and perhaps a comment)\n"}},
      {"results to a full device", {"small.txt"}, 1, "", false, {"thistle-search: "}, "/dev/full"},
      {"output file on a full device",
       {"-o", "/dev/full", "small.txt"},
       1,
       "",
       false,
       {"thistle-search: cannot write results: No space left on device"}},
      {"output file name empty", {"--output=", "small.txt"}, 2, "", false, {"'--output='"}},
      // Each refused value of seconds is told what is wrong with it.
      {"checkpoint every too often",
       {"--checkpoint", "c", "--checkpoint-every", "0.05", "small.txt"},
       2,
       "",
       false,
       {"invalid --checkpoint-every '0.05' (seconds): the least it takes is 0.1"}},
      {"checkpoint every too seldom",
       {"--checkpoint", "c", "--checkpoint-every", "1000000000.5", "small.txt"},
       2,
       "",
       false,
       {"invalid --checkpoint-every '1000000000.5' (seconds): the most it takes is 1000000000"}},
      {"checkpoint every with an exponent",
       {"--checkpoint", "c", "--checkpoint-every=1e3", "small.txt"},
       2,
       "",
       false,
       {"invalid --checkpoint-every '1e3' (seconds): write a decimal number", "no exponent"}},
      {"checkpoint every with two points",
       {"--checkpoint", "c", "--checkpoint-every=1.2.3", "small.txt"},
       2,
       "",
       false,
       {"invalid --checkpoint-every '1.2.3' (seconds): write a decimal number"}},
      {"rank timeout without MPI",
       {"--rank-timeout", "5", "small.txt"},
       2,
       "",
       false,
       {"only the MPI program, thistle-search-mpi, takes --rank-timeout"}},
      {"checkpoint every without checkpoint",
       {"--checkpoint-every", "5", "small.txt"},
       2,
       "",
       false,
       {"--checkpoint-every needs --checkpoint FILE"}},
      {"resume without checkpoint",
       {"--resume", "small.txt"},
       2,
       "",
       false,
       {"--resume needs --checkpoint FILE"}},
      {"output is the setup file",
       {"-o", "small.txt", "small.txt"},
       2,
       "",
       false,
       {"the output file 'small.txt' is the setup file"}},
  };
  for (const CliCase& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = RunProgram(c.args, dir_ + "/" + c.cwd, RunOptions{c.stdout_path});
    EXPECT_EQ(r.status, c.status) << "stderr: " << r.err;
    if (c.out_is_prefix) {
      EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out.substr(0, 200);
    } else {
      EXPECT_EQ(r.out, c.out);
    }
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "");
      continue;
    }
    ExpectMessages(r.err);
    for (const std::string& fragment : c.err) {
      EXPECT_NE(r.err.find(fragment), std::string::npos)
          << "'" << fragment << "' missing: " << r.err;
    }
  }
}

// The help lists every option of this program, the range of --jobs, the
// setup format and the exit statuses.
TEST_F(CliTest, HelpContent) {
  RunResult r = RunProgram({"--help"}, dir_);
  EXPECT_EQ(r.status, 0);
  for (const char* fragment :
       {"-j, --jobs N", "N from 1 to 256", "--progress", "--no-progress", "--reference",
        "-h, --help", "--version", "SETUP_FILE (default: setup_voids.txt)", "line 23",
        "Exit status: 0"}) {
    EXPECT_NE(r.out.find(fragment), std::string::npos) << fragment << " missing:\n" << r.out;
  }
  // An option of the MPI program only, which this one refuses.
  EXPECT_EQ(r.out.find("--rank-timeout"), std::string::npos) << r.out;
  for (const std::string& line : Lines(r.out)) EXPECT_LE(line.size(), 80u) << line;
}

// Help and version text that cannot be written is a write failure like any
// other: a message and status 1.
TEST_F(CliTest, InfoToFullDeviceIsReported) {
  for (const char* option : {"--help", "--version"}) {
    SCOPED_TRACE(option);
    RunResult r = RunProgram({option}, dir_, RunOptions{"/dev/full"});
    EXPECT_EQ(r.status, 1);
    ExpectMessages(r.err);
  }
}

// The first line is the one scripts read, as it always was; the second
// says how this build was made.
TEST_F(CliTest, VersionNamesTheBuild) {
  RunResult r = RunProgram({"--version"}, dir_);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_EQ(lines[0], std::string("thistle-search ") + kProgramVersion + " (" + kCheckpointFormat +
                          " " + std::to_string(kCheckpointVersion) + ")");
  EXPECT_EQ(lines[1].rfind("build: ", 0), 0u) << lines[1];
  for (const char* fragment : {THISTLE_EXT_IS_SOFT ? ", software extended (SoftExtended),"
                                                   : ", x87 extended (long double),",
                               ", MPI: none,", "vector: none (scalar)"}) {
    EXPECT_NE(lines[1].find(fragment), std::string::npos) << fragment << " missing: " << lines[1];
  }
}

TEST_F(CliTest, MissingDefaultSetupGetsHint) {
  RunResult r = RunProgram({}, dir_);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  ExpectMessages(r.err);
  const std::string base =
      "thistle-search: cannot open setup file 'setup_voids.txt': No such file or directory";
  ASSERT_EQ(Lines(r.err).size(), 1u) << r.err;
  EXPECT_EQ(r.err.rfind(base, 0), 0u) << r.err;
  EXPECT_GT(r.err.size(), base.size() + 1) << "no hint after the reason";
}

TEST_F(CliTest, UnreadableSetupFile) {
  // Root reads any file: as root, the program runs as an unprivileged user,
  // from a folder that user can reach (see PublicFolder).
  thistle_test::PublicFolder folder;
  WriteFile(folder.path + "/locked.txt", SetupText({}, "1", "0"));
  ASSERT_EQ(chmod((folder.path + "/locked.txt").c_str(), 0), 0);
  RunOptions options;
  options.user = 65534;
  options.program = folder.program.c_str();
  RunResult r = RunProgram({"locked.txt"}, folder.path, options);
  if (geteuid() == 0 && (r.status == 126 || r.status == 127)) {
    GTEST_SKIP() << "cannot run the program as an unprivileged user here (status " << r.status
                 << ")";
  }
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "thistle-search: cannot open setup file 'locked.txt': Permission denied\n");
}

// Warnings go to stderr; the search runs as if the values had been written.
TEST_F(CliTest, WarningsLeaveOutputAlone) {
  struct {
    const char* file;
    const char* same_as;
    const char* fragment;
  } cases[] = {
      {"short.txt", "small.txt", "22 of 23"},
      {"letter.txt", "zero.txt", "line 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    RunResult warned = RunProgram({c.file}, dir_);
    RunResult plain = RunProgram({c.same_as}, dir_);
    EXPECT_EQ(warned.status, 0);
    EXPECT_EQ(plain.err, "");
    EXPECT_EQ(warned.out, plain.out);
    ExpectMessages(warned.err);
    std::vector<std::string> lines = Lines(warned.err);
    ASSERT_EQ(lines.size(), 1u) << warned.err;
    EXPECT_EQ(lines[0].rfind("thistle-search: warning: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(c.fragment), std::string::npos) << lines[0];
  }
}

// A run long enough for the status line to be drawn (the first redraw
// waits ProgressLine::kRedrawEvery): with --progress the line shows on
// standard error and is erased at the end; standard output is the same.
TEST_F(CliTest, ProgressGoesToStderrOnly) {
  Write("progress.txt", SetupText({}, "1", "3"));
  RunResult plain = RunProgram({"-j", "1", "progress.txt"}, dir_);
  RunResult progress = RunProgram({"-j", "1", "--progress", "progress.txt"}, dir_);
  EXPECT_EQ(plain.err, "");  // not a terminal: no line without --progress
  EXPECT_EQ(progress.status, 0);
  EXPECT_EQ(progress.out, plain.out);
  EXPECT_NE(progress.err.find(" plans/s, "), std::string::npos) << progress.err;
  const std::string erased = "\r\033[K";
  EXPECT_EQ(progress.err.substr(progress.err.size() - std::min(progress.err.size(), erased.size())),
            erased);
}

// Threads that cannot all be started: no output before the pool stands, then
// the run goes on with those that did start and says so.
TEST_F(CliTest, ThreadShortfallIsReportedAndTheRunGoesOn) {
  if (kSanitized) GTEST_SKIP() << "address-space limits do not work under sanitizers";
  if (kEmulated) GTEST_SKIP() << "address-space limits do not hold under the emulator";
  const RunResult want = RunProgram({"-j", "1", "small.txt"}, dir_);
  ASSERT_EQ(want.status, 0) << want.err;
  RunOptions limited;
  limited.address_space = rlim_t{96} << 20;  // room for some 1 MiB stacks, not 256
  const RunResult r = RunProgram({"-j", "256", "small.txt"}, dir_, limited);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, want.out);
  ExpectMessages(r.err);
  EXPECT_NE(r.err.find("warning: started "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" of 256 worker threads ("), std::string::npos) << r.err;
}

// The default number of jobs follows the CPUs the program may run on, not
// the machine's.
TEST(DefaultJobs, FollowTheAffinityMask) {
  int seen = 0;
  std::thread pinned([&seen] {
    cpu_set_t set;
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    int first = 0;
    while (!CPU_ISSET(first, &set)) ++first;
    CPU_ZERO(&set);
    CPU_SET(first, &set);
    ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
    seen = AvailableCpus();
  });
  pinned.join();
  EXPECT_EQ(seen, 1);
}

}  // namespace

}  // namespace thistle
