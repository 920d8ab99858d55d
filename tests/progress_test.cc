// The status line on standard error (its text and its redraw rate) and the
// program's stop on SIGINT and SIGTERM.
#include "driver/progress.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "model/thistle_state.h"
#include "plan/garden_steps.h"
#include "tests/test_support.h"

namespace thistle {

namespace {

using thistle_test::MemoryStream;
using thistle_test::ReadFile;
using thistle_test::RunOptions;
using thistle_test::RunProgram;
using thistle_test::RunResult;
using thistle_test::SetupText;
using thistle_test::SignalWhen;
using thistle_test::WriteFile;

SearchProgress_t Progress(int pass, uint64_t calls, long double pass_calls, uint64_t results) {
  SearchProgress_t p;
  p.pass = pass;
  p.calls = calls;
  p.pass_calls = pass_calls;
  p.results = results;
  return p;
}

TEST(ProgressFormat, SharesAndDurations) {
  const struct {
    double share;
    const char* text;
  } shares[] = {
      {0, "0.0%"},   {0.123456, "12.3%"}, {0.412, "41.2%"},      {0.99999, "99.9%"},
      {1, "100.0%"}, {4.2e-5, "0.0042%"}, {4.2e-42, "4.2e-40%"}, {0.001, "0.1%"},
  };
  for (const auto& c : shares) EXPECT_EQ(FormatShare(c.share), c.text) << c.share;

  const struct {
    double seconds;
    const char* text;
  } durations[] = {
      {0, "0:00"},
      {59.9, "0:59"},
      {3599, "59:59"},
      {3600, "1:00:00"},
      {100 * 3600.0 - 1, "99:59:59"},
      {100 * 3600.0, "4 days"},
      {999 * 86400.0, "999 days"},
      {1000 * 86400.0, "2.74 years"},
      {-5, "0:00"},
  };
  for (const auto& c : durations) EXPECT_EQ(FormatDuration(c.seconds), c.text) << c.seconds;
}

TEST(ProgressFormat, StatusLines) {
  const long double sun4 = 32.0L * 72 * 72 * 72 * 72;          // a whole "Sun High" pass, length 4
  SearchProgress_t quarter = Progress(2, 214990848, sun4, 1);  // exactly a quarter
  EXPECT_EQ(FormatProgress(quarter, 3000000, 2, 62),
            "pass 2/2 Sun High: 25.0%, 1.50M plans/s, 1 result, 1:02 elapsed, 0:06 left");

  // At the start nothing is known yet; under a second no estimate is given.
  EXPECT_EQ(FormatProgress(Progress(1, 0, 16.0L * 36 * 36 * 36 * 36, 0), 0, 0, 0),
            "pass 1/2 No Sun: 0.0%, -- plans/s, 0 results, 0:00 elapsed, -- left");
  EXPECT_EQ(FormatProgress(quarter, 300, 0.5, 0.5),
            "pass 2/2 Sun High: 25.0%, 600 plans/s, 1 result, 0:00 elapsed, -- left");

  // One call short of the end is not 100%; the end is.
  EXPECT_EQ(FormatProgress(Progress(2, 859963391, sun4, 140), 999500, 1, 3),
            "pass 2/2 Sun High: 99.9%, 1.00M plans/s, 140 results, 0:03 elapsed, 0:00 left");
  EXPECT_EQ(FormatProgress(Progress(2, 859963392, sun4, 140), 999, 1, 3),
            "pass 2/2 Sun High: 100.0%, 999 plans/s, 140 results, 0:03 elapsed, 0:00 left");
}

// The longest sequence has 16 * 36^38 (about 2.2e60) advances in a pass: far
// beyond 64 bits, while the advances made so far always fit in them.
TEST(ProgressFormat, LongestSequence) {
  const long double pass_calls = SequenceCalls(false, 39);
  ASSERT_GT(pass_calls, 2.2e60L);
  ASSERT_LT(pass_calls, 2.21e60L);

  SearchProgress_t p = Progress(1, uint64_t{1} << 63, pass_calls, 12);
  EXPECT_EQ(FormatProgress(p, 1000000000, 3600, 3700),
            "pass 1/2 No Sun: 4.2e-40%, 278k plans/s, 12 results, 1:01:40 elapsed, "
            "2.73e+37 years left");
  p.calls = 0;
  EXPECT_EQ(FormatProgress(p, 0, 3600, 3700),
            "pass 1/2 No Sun: 0.0%, 0 plans/s, 12 results, 1:01:40 elapsed, -- left");
}

TEST(ProgressFormat, StopMessage) {
  EXPECT_EQ(DescribeStop(Progress(2, 412, 1000, 7)),
            "interrupted in pass 2 (Sun High) at 41.2% of its plan sequence");
  EXPECT_EQ(DescribeStop(Progress(1, 0, 1000, 0)),
            "interrupted in pass 1 (No Sun) at 0.0% of its plan sequence");
}

// Collects what a ProgressLine writes.
class ProgressLineTest : public testing::Test {
 protected:
  std::string Written() { return memory_.text(); }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  MemoryStream memory_;
  FILE* stream_ = memory_.file();
};

TEST_F(ProgressLineTest, RedrawsAtMostTenTimesASecond) {
  ProgressLine line(stream_, 100);
  SearchProgress_t p = Progress(1, 0, 1e6L, 0);
  for (int ms = 0; ms <= 1000; ++ms) {
    p.calls = static_cast<uint64_t>(ms) * 100;
    p.evaluations = static_cast<uint64_t>(ms) * 50;
    line.Update(p, 100 + ms / 1000.0);
  }
  const std::string out = Written();
  const size_t draws = Count(out, "\rpass 1/2 No Sun: ");
  EXPECT_GE(draws, 9u);
  EXPECT_LE(draws, 10u);
  EXPECT_EQ(Count(out, "\033[K"), draws);
  // The first redraw waits too: a search that ends at once draws nothing.
  EXPECT_EQ(out.find("\rpass 1/2 No Sun: 1.0%, 50.0k plans/s"), 0u) << out;
}

TEST_F(ProgressLineTest, RateCountsFromThePassStart) {
  ProgressLine line(stream_, 0);
  SearchProgress_t p = Progress(1, 1000, 1000, 3);
  p.evaluations = 900000;  // a fast first pass: 900k plans in a second
  line.Update(p, 1.0);
  p = Progress(2, 10, 1000, 3);
  p.evaluations = 900000 + 500;
  line.Update(p, 1.5);
  const std::string out = Written();
  EXPECT_NE(
      out.find("\rpass 2/2 Sun High: 1.0%, 1.00k plans/s, 3 results, 0:01 elapsed, -- left\033[K"),
      std::string::npos)
      << out;
}

TEST_F(ProgressLineTest, ClearErasesOnlyAShownLine) {
  ProgressLine line(stream_, 0);
  line.Clear();
  EXPECT_EQ(Written(), "");
  line.Update(Progress(1, 1, 10, 0), 0.2);
  const size_t drawn = Written().size();
  line.Clear();
  line.Clear();
  EXPECT_EQ(Written().substr(drawn), "\r\033[K");
}

// The search writes the next pass header right after the pass's last update:
// that update erases the line, whatever the redraw rate.
TEST_F(ProgressLineTest, PassEndErasesTheLine) {
  ProgressLine line(stream_, 0);
  line.Update(Progress(1, 5, 10, 0), 0.2);
  const size_t drawn = Written().size();
  ASSERT_GT(drawn, 0u);
  line.Update(Progress(1, 12, 10, 0), 0.21);  // past the end: the last stride overshoots
  EXPECT_EQ(Written().substr(drawn), "\r\033[K");
  line.Update(Progress(1, 10, 10, 0), 0.5);
  EXPECT_EQ(Written().size(), drawn + 4);
}

// ---- The program stopped by a signal ----

TEST(ProgressSignal, StopKeepsEveryLineAndEndsByTheSignal) {
  const std::string golden = ReadFile(std::string(THISTLE_SOURCE_DIR) +
                                      "/tests/golden/default_setup.txt");
  ASSERT_FALSE(golden.empty());
  // A setup with every transfer rule voided never has a result: nothing but
  // the end of the run can clear its status line.
  const std::string quiet = testing::TempDir() + "thistle_quiet_setup_" + std::to_string(getpid());
  WriteFile(quiet, SetupText(std::vector<std::string>(21, "0"), "1", "4"));
  // The closing line: either pass, a share, and nothing after it.
  auto is_stop_line = [](const std::string& line) {
    const std::string tail = "% of its plan sequence\n";
    for (const char* head : {"thistle-search: interrupted in pass 1 (No Sun) at ",
                             "thistle-search: interrupted in pass 2 (Sun High) at "}) {
      const size_t h = strlen(head);
      if (line.size() <= h + tail.size() || line.compare(0, h, head) != 0 ||
          line.compare(line.size() - tail.size(), tail.size(), tail) != 0) {
        continue;
      }
      const std::string share = line.substr(h, line.size() - h - tail.size());
      return share.find_first_not_of("0123456789.e+-") == std::string::npos;
    }
    return false;
  };
  const std::string quiet_output =
      "Voids:0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0, roughness:1, length:4\n"
      "No Sun:\nSun High:\n";
  const struct {
    int sig;
    std::vector<std::string> args;  // each run outlasts its start many times
    const std::string& full_output;
  } cases[] = {
      {SIGINT, {"--reference", "setup_voids.txt"}, golden},
      {SIGTERM, {"-j", "2", "--progress", "setup_voids.txt"}, golden},
      {SIGINT, {"-j", "1", "--progress", quiet}, quiet_output},
  };
  for (const auto& c : cases) {
    std::string shown = strsignal(c.sig);
    for (const std::string& a : c.args) shown += " " + a;
    SCOPED_TRACE(shown);
    const bool progress = c.args[0] != "--reference";
    // Signalled once the first pass is under way (its header out, and the
    // status line drawn when asked for), however slowly it started; killed
    // should it still run after a minute.
    RunOptions signalled = SignalWhen(c.sig, [progress](const RunResult& r) {
      return std::count(r.out.begin(), r.out.end(), '\n') >= 2 &&
             (!progress || r.err.find("\rpass 1/2 No Sun: ") != std::string::npos);
    });
    signalled.timeout = 60;
    RunResult run = RunProgram(c.args, THISTLE_SOURCE_DIR, signalled);
    ASSERT_TRUE(WIFSIGNALED(run.wait_status)) << "status " << run.wait_status << "\n" << run.err;
    EXPECT_EQ(WTERMSIG(run.wait_status), c.sig);
    EXPECT_LT(run.stop_seconds, 5.0);

    // Standard output: whole lines only, the beginning of the full output.
    EXPECT_GE(std::count(run.out.begin(), run.out.end(), '\n'), 2) << run.out;
    EXPECT_EQ(c.full_output.compare(0, run.out.size(), run.out), 0) << run.out;
    if (!run.out.empty()) {
      EXPECT_EQ(run.out.back(), '\n');
    }

    // Standard error: the status line (when asked for), cleared before the
    // closing line that says where the search stood.
    const size_t closing = run.err.rfind("thistle-search: interrupted");
    ASSERT_NE(closing, std::string::npos) << run.err;
    EXPECT_TRUE(is_stop_line(run.err.substr(closing))) << run.err.substr(closing);
    if (progress) {
      EXPECT_NE(run.err.find("\rpass 1/2 No Sun: "), std::string::npos);
      ASSERT_GE(closing, 4u);
      EXPECT_EQ(run.err.substr(closing - 4, 4), "\r\033[K");
    } else {
      EXPECT_EQ(run.err.substr(0, closing), "");  // not a terminal: no status line
    }
  }
  std::remove(quiet.c_str());
}

}  // namespace

}  // namespace thistle
