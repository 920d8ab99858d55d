// The program as a user runs it: options, setup file errors, exit statuses
// and where messages go.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Sanitizers reserve far more address space than any limit a test could set.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

struct RunResult {
  std::string out;
  std::string err;
  int status;  // exit status, or 128 + signal
};

// Runs the program with `args` in directory `cwd`, stdin from /dev/null and
// stdout to `stdout_path` when given (else captured), its address space
// limited to `address_space` bytes when given.
RunResult RunProgram(const std::vector<std::string>& args, const std::string& cwd,
              const char* stdout_path = nullptr, rlim_t address_space = 0) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(THISTLE_BINARY));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
    ADD_FAILURE() << "pipe failed";
    return {"", "", -1};
  }
  pid_t pid = fork();
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = stdout_path != nullptr ? open(stdout_path, O_WRONLY) : out_pipe[1];
    if (in < 0 || out < 0 || chdir(cwd.c_str()) != 0) _exit(126);
    if (address_space != 0) {
      struct rlimit limit = {address_space, address_space};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
    }
    dup2(in, 0);
    dup2(out, 1);
    dup2(err_pipe[1], 2);
    close(out_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[0]);
    close(err_pipe[1]);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  RunResult result;
  // Drain both pipes together so that neither can fill up and stall the child.
  struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_fds = 2;
  while (open_fds > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  int wait_status = 0;
  waitpid(pid, &wait_status, 0);
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status)
                                         : 128 + WTERMSIG(wait_status);
  return result;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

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

std::string SetupText(const std::string& line4, const std::string& roughness,
                      const std::string& length) {
  std::string text;
  for (int i = 1; i <= 21; ++i) text += (i == 4 ? line4 : "1") + "\n";
  return text + roughness + "\n" + length + "\n";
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
    std::string small = SetupText("1", "1", "0");
    Write("small.txt", small);
    Write("-odd.txt", small);
    Write("withdefault/setup_voids.txt", small);
    Write("long.txt", SetupText("1", "1", "40"));
    Write("overflow.txt", SetupText("2147483648", "1", "0"));
    // Short of its last line (read as 0) and with a line holding no integer.
    Write("short.txt", SetupText("1", "1", "0").substr(0, small.size() - 2));
    Write("letter.txt", SetupText("abc", "1", "0"));
    Write("zero.txt", SetupText("0", "1", "0"));
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }

  static void Write(const std::string& name, const std::string& text) {
    FILE* f = fopen((dir_ + "/" + name).c_str(), "w");
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }

  static std::string dir_;
};

std::string CliTest::dir_;

struct CliCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::string out;                 // stdout, or its start when out_is_prefix
  bool out_is_prefix;
  std::vector<std::string> err;    // fragments of stderr; none: stderr empty
  const char* stdout_path = nullptr;
  const char* cwd = "";            // below the test directory
};

TEST_F(CliTest, Cases) {
  const std::string usage = "Usage: thistle-search [OPTIONS] [SETUP_FILE]\n";
  const CliCase cases[] = {
      {"short help", {"-h"}, 0, usage, true, {}},
      {"long help", {"--help"}, 0, usage, true, {}},
      {"version", {"--version"}, 0, "thistle-search ", true, {}},
      {"unknown long option", {"--frobnicate", "small.txt"}, 2, "", false,
       {"'--frobnicate'"}},
      {"unknown short option", {"-q", "small.txt"}, 2, "", false, {"'-q'"}},
      {"dash path without --", {"-odd.txt"}, 2, "", false, {"'-odd.txt'"}},
      {"-- ends options", {"--", "-odd.txt"}, 0, kSmallEcho, true, {}},
      {"-- makes --help a path", {"--", "--help"}, 2, "", false,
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
      {"no progress, reference", {"--no-progress", "--reference", "small.txt"}, 0,
       kSmallEcho, true, {}},
      {"default path", {}, 0, kSmallEcho, true, {}, nullptr, "withdefault"},
      {"missing file", {"missing.txt"}, 2, "", false,
       {"thistle-search: cannot open setup file 'missing.txt': No such file or directory\n"}},
      {"directory", {"adir"}, 2, "", false,
       {"thistle-search: cannot open setup file 'adir': Is a directory\n"}},
      {"length 40", {"long.txt"}, 2, "", false, {"line 23", "40", "39"}},
      {"value above 32 bits", {"overflow.txt"}, 2, "", false, {"line 4"}},
      {"results to a full device", {"small.txt"}, 1, "", false, {"thistle-search: "},
       "/dev/full"},
  };
  for (const CliCase& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = RunProgram(c.args, dir_ + "/" + c.cwd, c.stdout_path);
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
      EXPECT_NE(r.err.find(fragment), std::string::npos) << "'" << fragment << "' missing: "
                                                         << r.err;
    }
  }
}

// Help and version text that cannot be written is a write failure like any
// other: a message and status 1.
TEST_F(CliTest, InfoToFullDeviceIsReported) {
  for (const char* option : {"--help", "--version"}) {
    SCOPED_TRACE(option);
    RunResult r = RunProgram({option}, dir_, "/dev/full");
    EXPECT_EQ(r.status, 1);
    ExpectMessages(r.err);
  }
}

TEST_F(CliTest, VersionIsOneLine) {
  RunResult r = RunProgram({"--version"}, dir_);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Lines(r.out).size(), 1u);
  EXPECT_EQ(r.out.back(), '\n');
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
  if (geteuid() == 0) GTEST_SKIP() << "root reads any file";
  Write("locked.txt", SetupText("1", "1", "0"));
  std::string path = dir_ + "/locked.txt";
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  RunResult r = RunProgram({"locked.txt"}, dir_);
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

TEST_F(CliTest, ProgressGoesToStderrOnly) {
  RunResult plain = RunProgram({"small.txt"}, dir_);
  RunResult progress = RunProgram({"--progress", "small.txt"}, dir_);
  EXPECT_EQ(progress.status, 0);
  EXPECT_EQ(progress.out, plain.out);
}

// A setup file that is one huge line: the reader keeps what atoi would use
// of it, not the line, and the file's single value stands for all 23.
TEST_F(CliTest, HugeSingleLineSetupIsReadInBoundedMemory) {
  const std::string path = dir_ + "/huge.txt";
  FILE* f = fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("  1 and then a very long comment", f);
  const std::string block(1 << 20, 'x');
  const int megabytes = 128;
  for (int i = 0; i < megabytes; ++i) fwrite(block.data(), 1, block.size(), f);
  ASSERT_EQ(fclose(f), 0);

  // The program may not even map as much memory as the line holds.
  RunResult r = RunProgram({"-j", "1", "huge.txt"}, dir_, nullptr,
                           kSanitized ? 0 : rlim_t{64} << 20);
  std::filesystem::remove(path);
  EXPECT_EQ(r.status, 0) << r.err;
  std::string echo = "Voids:";
  for (int i = 0; i < 21; ++i) echo += "1,";
  echo += " roughness:1, length:1\n";
  EXPECT_EQ(r.out.rfind(echo, 0), 0u) << r.out.substr(0, 200);
  EXPECT_NE(r.err.find("has 1 of 23 lines"), std::string::npos) << r.err;
}

}  // namespace
