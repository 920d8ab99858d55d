// Helpers shared by the test suites: saving the run's settings, capturing
// what a printer writes, running the program as a user would, and setup
// files.
#ifndef THISTLE_TESTS_TEST_SUPPORT_H_
#define THISTLE_TESTS_TEST_SUPPORT_H_

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "driver/progress.h"
#include "driver/setup.h"
#include "model/globals.h"
#include "model/thistle_state.h"
#include "model/tick_rules.h"
#include "plan/garden_steps.h"
#include "search/search.h"

namespace thistle {

namespace thistle_test {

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

// qemu-user does not pass a guest's address-space limit on to the host (it
// would bind the emulator's own mappings), so under it no limit takes hold.
#ifdef THISTLE_EMULATOR
constexpr bool kEmulated = true;
#else
constexpr bool kEmulated = false;
#endif

// The bits of a float: floats that must agree exactly are compared by them.
inline uint32_t Bits(float x) {
  uint32_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// Whether two plants hold the same twelve levels to the bit; the message
// names each level that differs, with both values in hex.
inline testing::AssertionResult SameLevels(const Cthistle_state& got, const Cthistle_state& want) {
  static const char* const kNames[kLevelCount] = {
      "feed0", "feed1", "w_level", "o_level", "sun_level", "A", "B", "C", "F", "N", "P", "T"};
  std::string differ;
  for (int l = 0; l < kLevelCount; ++l) {
    const float g = got.*g_level_field[l], w = want.*g_level_field[l];
    if (Bits(g) == Bits(w)) continue;
    char text[96];
    std::snprintf(text, sizeof text, " %s %a (want %a)", kNames[l], g, w);
    differ += text;
  }
  if (differ.empty()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "levels differ:" << differ;
}

// The 21 rule lines of a setup file: "1", or "0" for the rules in `voided`.
inline std::vector<std::string> Rules(std::initializer_list<int> voided) {
  std::vector<std::string> rules(kSwitchLines, "1");
  for (int rule : voided) rules[rule - kFirstSwitchedRule] = "0";
  return rules;
}

// Saves every global of the straightforward evaluation that the tests of its
// contract change when constructed and puts them back when destroyed.
class SavedSettings {
 public:
  SavedSettings()
      : state_(thistle_state),
        plan_(garden_steps),
        open_(g_SunOpenLevel),
        closed_(g_SunClosedLevel),
        length_(g_Search_Length),
        skiprun_max_(g_skiprunMAX),
        skiprun_(g_skiprun) {
    std::memcpy(voids_, DailyVoids, sizeof voids_);
    std::memcpy(hashtable_, g_hashtable, sizeof hashtable_);
  }
  ~SavedSettings() {
    thistle_state = state_;
    garden_steps = plan_;
    std::memcpy(DailyVoids, voids_, sizeof voids_);
    std::memcpy(g_hashtable, hashtable_, sizeof hashtable_);
    g_SunOpenLevel = open_;
    g_SunClosedLevel = closed_;
    g_Search_Length = length_;
    g_skiprunMAX = skiprun_max_;
    g_skiprun = skiprun_;
  }
  SavedSettings(const SavedSettings&) = delete;
  SavedSettings& operator=(const SavedSettings&) = delete;

 private:
  Cthistle_state state_;
  Cgarden_steps plan_;
  int32_t voids_[sizeof DailyVoids / sizeof DailyVoids[0]];
  unsigned char hashtable_[sizeof g_hashtable];
  int32_t open_;
  int32_t closed_;
  int32_t length_;
  int32_t skiprun_max_;
  int32_t skiprun_;
};

// A FILE* writing to memory; text() is everything written so far.
class MemoryStream {
 public:
  MemoryStream() : file_(open_memstream(&buffer_, &size_)) {}
  ~MemoryStream() {
    std::fclose(file_);
    std::free(buffer_);
  }
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;

  FILE* file() { return file_; }
  std::string text() {
    std::fflush(file_);
    return std::string(buffer_, size_);
  }

 private:
  char* buffer_ = nullptr;
  size_t size_ = 0;
  FILE* file_;
};

// What fn(FILE*) writes.
template <typename Fn>
std::string CaptureOutput(Fn fn) {
  MemoryStream stream;
  fn(stream.file());
  return stream.text();
}

// The whole content of the file at `path` ("" when it cannot be read).
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces the file at `path` by `text`.
inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  out.close();
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

// The lines of `text` without their line breaks.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Setup file text: `rules[i]` on line i + 1 and "1" on the rule lines past
// them up to line 21, then the roughness and the length.
inline std::string SetupText(const std::vector<std::string>& rules, const std::string& roughness,
                             const std::string& length) {
  std::string text;
  for (const std::string& line : rules) text += line + "\n";
  for (size_t i = rules.size(); i < 21; ++i) text += "1\n";
  return text + roughness + "\n" + length + "\n";
}

// A search setup for tests that run the search in the library.
struct SearchSetup {
  const char* name;
  int32_t roughness;
  int32_t length;
  unsigned voided_mask;  // bit r - 2 set: transfer rule r voided
};

// Names the setup in test output instead of dumping its bytes.
inline void PrintTo(const SearchSetup& setup, std::ostream* os) { *os << setup.name; }

inline RunSettings_t SettingsOf(const SearchSetup& setup) {
  RunSettings_t run;
  for (int r = 0; r < kRuleCount; ++r) run.voids[r] = 1;  // rules 0, 1, 23, 24: always on
  for (int r = 2; r <= 22; ++r) run.voids[r] = (setup.voided_mask >> (r - 2)) & 1 ? 0 : 1;
  run.roughness = setup.roughness;
  run.length = setup.length;
  return run;
}

// A folder of its own under /tmp that every user may enter and write in,
// holding a copy of the program that every user may run: for running the
// program as an unprivileged user wherever the checkout sits (a private
// folder cannot be entered by that user, and an emulator must read the
// program). Removed with everything in it at the end.
struct PublicFolder {
  std::string path;
  std::string program;

  PublicFolder() {
    char name[] = "/tmp/thistle_public_XXXXXX";
    if (mkdtemp(name) == nullptr) {
      ADD_FAILURE() << "mkdtemp failed";
      return;
    }
    path = name;
    program = path + "/" + std::filesystem::path(THISTLE_BINARY).filename().string();
    std::filesystem::copy_file(THISTLE_BINARY, program);
    if (chmod(path.c_str(), 0777) != 0 || chmod(program.c_str(), 0755) != 0) {
      ADD_FAILURE() << "chmod failed in " << path;
    }
  }
  ~PublicFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  PublicFolder(const PublicFolder&) = delete;
  PublicFolder& operator=(const PublicFolder&) = delete;
};

struct RunResult {
  std::string out;
  std::string err;
  int wait_status = 0;
  int status = -1;           // exit status, or 128 + signal
  double stop_seconds = -1;  // from the signal to the end of the process (-1: none sent)
};

struct RunOptions {
  const char* stdout_path = nullptr;  // stdout goes there when given, else captured
  const char* stdin_path = nullptr;   // stdin comes from there when given, else /dev/null
  rlim_t address_space = 0;           // RLIMIT_AS of the program when nonzero
  // RLIMIT_FSIZE of the program when nonzero: a write past it kills the
  // program (SIGXFSZ, without a core) in the middle of writing a file.
  rlim_t file_size = 0;
  bool file_size_fails = false;  // with file_size: such a write fails (EFBIG) instead
  // When nonzero: sent once `ready` holds and `delay` seconds more (from
  // the start when there is no `ready`), to the processes `to` names (the
  // program itself when there is no `to`).
  int sig = 0;
  double delay = 0;
  // Polled every 10 ms with what the program has written so far (`out`,
  // `err`): whether it has got where the signal is meant to find it.
  std::function<bool(const RunResult&)> ready = nullptr;
  // Given the program's id, the processes the signal goes to; while any of
  // them is not positive (not found yet) the signal waits.
  std::function<std::vector<pid_t>(pid_t)> to = nullptr;
  double timeout = 0;         // when nonzero: a failure and SIGKILL this long after the start
  uid_t user = 0;             // when nonzero and running as root: run the program as this user
  bool close_stdout = false;  // the program starts with standard output closed
  bool ignore_hup = false;    // the program starts with SIGHUP ignored (as under nohup)
  // Called with the program's process id every 10 ms while it runs (may be
  // empty); returning true ends the calls.
  std::function<bool(pid_t)> watch = nullptr;
  const char* program = THISTLE_BINARY;  // what runs, with `args` after it
};

// Sends `sig` to the processes `to` names for the program `pid` (to the
// program itself when `to` is empty); false, sending nothing, while any of
// them is not found yet.
inline bool SendSignal(pid_t pid, int sig, const std::function<std::vector<pid_t>(pid_t)>& to) {
  const std::vector<pid_t> targets = to ? to(pid) : std::vector<pid_t>{pid};
  if (targets.empty()) return false;
  for (pid_t target : targets) {
    if (target <= 0) return false;
  }
  for (pid_t target : targets) kill(target, sig);
  return true;
}

// Runs the program with `args` in directory `cwd`, stdin from /dev/null, and
// collects everything it writes until it ends.
inline RunResult RunProgram(const std::vector<std::string>& args, const std::string& cwd,
                            const RunOptions& options = RunOptions()) {
  std::vector<char*> argv;
#ifdef THISTLE_EMULATOR
  // The emulator and its options, one word each, then the program.
  static std::vector<std::string> emulator = [] {
    std::vector<std::string> words;
    std::string word;
    for (const char* c = THISTLE_EMULATOR;; ++c) {
      if (*c == ' ' || *c == '\0') {
        if (!word.empty()) words.push_back(word);
        word.clear();
        if (*c == '\0') break;
      } else {
        word += *c;
      }
    }
    return words;
  }();
  for (std::string& w : emulator) argv.push_back(&w[0]);
#endif
  argv.push_back(const_cast<char*>(options.program));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  RunResult run;
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
    ADD_FAILURE() << "pipe failed";
    return run;
  }
  pid_t pid = fork();
  if (pid == 0) {
    // Whatever the test runner did with these signals, the program starts
    // as from an interactive shell.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGHUP, options.ignore_hup ? SIG_IGN : SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int in = open(options.stdin_path != nullptr ? options.stdin_path : "/dev/null", O_RDONLY);
    int out = options.stdout_path != nullptr ? open(options.stdout_path, O_WRONLY) : out_pipe[1];
    if (in < 0 || out < 0 || chdir(cwd.c_str()) != 0) _exit(126);
    if (options.address_space != 0) {
      struct rlimit limit = {options.address_space, options.address_space};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
    }
    if (options.file_size != 0) {
      struct rlimit limit = {options.file_size, options.file_size};
      struct rlimit no_core = {0, 0};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0 || setrlimit(RLIMIT_CORE, &no_core) != 0) _exit(126);
      signal(SIGXFSZ, options.file_size_fails ? SIG_IGN : SIG_DFL);
    }
    if (options.user != 0 && geteuid() == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(options.user) != 0 || setuid(options.user) != 0) {
        _exit(126);
      }
    }
    dup2(in, 0);
    dup2(out, 1);
    dup2(err_pipe[1], 2);
    close(out_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[0]);
    close(err_pipe[1]);
    if (options.close_stdout) close(1);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  const double start = MonotonicSeconds();
  std::function<bool(pid_t)> watch = options.watch;
  double ready_at = options.ready ? -1 : start;
  double signalled = -1;
  bool killed = false;
  // Drain both pipes together so that neither can fill up and stall the child.
  struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_fds = 2;
  while (open_fds > 0) {
    const double now = MonotonicSeconds();
    if (options.sig != 0 && signalled < 0 && !killed) {
      if (ready_at < 0 && options.ready(run)) ready_at = now;
      if (ready_at >= 0 && now - ready_at >= options.delay &&
          SendSignal(pid, options.sig, options.to)) {
        signalled = now;
      }
    }
    if (watch && watch(pid)) watch = nullptr;
    if (options.timeout > 0 && !killed && now - start > options.timeout) {
      if (options.sig != 0 && signalled < 0) {
        ADD_FAILURE() << "the program did not get where signal " << options.sig
                      << " was meant to find it; killing it";
      } else {
        ADD_FAILURE() << "the program did not stop; killing it";
      }
      kill(pid, SIGKILL);
      killed = true;
    }
    // Wake up now and then only while a signal or the timeout is pending.
    const bool timed = (options.sig != 0 && signalled < 0) || (options.timeout > 0 && !killed) ||
                       watch;
    if (poll(fds, 2, timed ? 10 : -1) < 0) break;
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
  waitpid(pid, &run.wait_status, 0);
  if (signalled >= 0) run.stop_seconds = MonotonicSeconds() - signalled;
  run.status = WIFEXITED(run.wait_status) ? WEXITSTATUS(run.wait_status)
                                          : 128 + WTERMSIG(run.wait_status);
  return run;
}

// `options` with `sig` sent to the program once `ready` holds; a program
// that never gets there, or does not stop, fails rather than hangs.
inline RunOptions SignalWhen(int sig, std::function<bool(const RunResult&)> ready,
                             RunOptions options = RunOptions()) {
  options.sig = sig;
  options.ready = std::move(ready);
  if (options.timeout == 0) options.timeout = 900;  // under an emulator too
  return options;
}

// Holds once the file at `path` exists with at least `bytes` bytes.
inline std::function<bool(const RunResult&)> FileHolds(const std::string& path, off_t bytes) {
  return [path, bytes](const RunResult&) {
    struct stat s;
    return stat(path.c_str(), &s) == 0 && s.st_size >= bytes;
  };
}

// Holds once the file at `path` is another than when this was called: made,
// or put in place anew (as a checkpoint is at each save, by a rename).
inline std::function<bool(const RunResult&)> FileRenewed(const std::string& path) {
  struct stat before;
  const bool existed = stat(path.c_str(), &before) == 0;
  return [path, existed, before](const RunResult&) {
    struct stat now;
    if (stat(path.c_str(), &now) != 0) return false;
    return !existed || now.st_ino != before.st_ino || now.st_dev != before.st_dev;
  };
}

// The first of `names` found on PATH, "" when there is none.
inline std::string FindOnPath(std::initializer_list<const char*> names) {
  const char* path = getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    for (const char* name : names) {
      std::string candidate = dir + "/" + name;
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
  }
  return "";
}

// Why the browser tests cannot run here, "" when they can: `program` (the
// Chromium or the python3 found) is missing. CI installs both (group browser
// of scripts/debian-packages.txt): there a missing one fails the test.
inline std::string NoBrowser(const std::string& program, const char* name) {
#ifdef THISTLE_EMULATOR
  return "Chromium is not run under the emulator of a cross build";
#endif
  if (!program.empty()) return "";
  if (getenv("CI") != nullptr) ADD_FAILURE() << "no " << name << " on PATH under CI";
  return std::string("no ") + name +
         " on PATH (Debian package of that name, group browser of scripts/debian-packages.txt)";
}

// What the tests that drive a page through tests/devtools.py need: the
// Chromium and the python3 found, and why they cannot run ("" when they can).
struct Browser_t {
  std::string chromium;
  std::string python;
  std::string missing;
};

inline Browser_t FindBrowser() {
  Browser_t b;
  b.chromium = FindOnPath({"chromium", "chromium-browser"});
  b.python = FindOnPath({"python3"});
  for (const auto& [program, name] : {std::pair{b.chromium, "chromium"}, {b.python, "python3"}}) {
    b.missing = NoBrowser(program, name);
    if (!b.missing.empty()) break;
  }
  return b;
}

// Loads `page` (a file in `dir`) in `browser`'s headless Chromium at each
// of `widths` and runs the script `probe` there (tests/devtools.py probe):
// on standard output, what the script returned, a JSON object by width.
inline RunResult ProbePage(const Browser_t& browser, const std::string& dir,
                           const std::string& page, const std::string& probe,
                           const std::vector<int>& widths) {
  RunOptions options;
  options.program = browser.python.c_str();
  options.timeout = 240;
  std::vector<std::string> args = {std::string(THISTLE_SOURCE_DIR) + "/tests/devtools.py", "probe",
                                   browser.chromium, page, probe};
  for (const int w : widths) args.push_back(std::to_string(w));
  return RunProgram(args, dir, options);
}

}  // namespace thistle_test

}  // namespace thistle

#endif  // THISTLE_TESTS_TEST_SUPPORT_H_
