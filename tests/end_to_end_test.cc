// Whole runs of the program: the shipped setup against its recorded output,
// the published lines of that output, and small setups evaluated both ways.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace thistle {

namespace {

using thistle_test::Lines;
using thistle_test::ReadFile;
using thistle_test::Rules;
using thistle_test::RunProgram;
using thistle_test::RunResult;
using thistle_test::SetupText;
using thistle_test::WriteFile;

// Runs the program in directory `cwd` with the whitespace-separated `args`.
RunResult RunWords(const std::string& cwd, const std::string& args) {
  std::istringstream words(args);
  std::vector<std::string> argv;
  for (std::string word; words >> word;) argv.push_back(word);
  return RunProgram(argv, cwd);
}

const std::string kGolden = std::string(THISTLE_SOURCE_DIR) + "/tests/golden/default_setup.txt";

// Run from the repository root with no argument, so the default path finds
// the shipped setup_voids.txt.
TEST(EndToEnd, ShippedSetupGivesRecordedOutput) {
  std::string golden = ReadFile(kGolden);
  ASSERT_FALSE(golden.empty());
  RunResult r = RunWords(THISTLE_SOURCE_DIR, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out == golden) << "output differs from " << kGolden << "; first lines:\n"
                               << r.out.substr(0, 600);
}

// Level codes of a result line's pattern folded into its result key.
int Key(const std::string& line) {
  int key = 0;
  for (int i = 1; i < 14; i += 2) {
    key = 2 * key + (line[i] == '+' ? 3 : line[i] == '~' ? 2 : 0);
  }
  return key;
}

TEST(EndToEnd, RecordedOutputHoldsPublishedLines) {
  std::vector<std::string> lines = Lines(ReadFile(kGolden));
  ASSERT_GT(lines.size(), 41u);
  EXPECT_EQ(lines[0], "Voids:1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1, roughness:22, length:4");
  EXPECT_EQ(lines[1], "No Sun:");
  const std::vector<std::string> first_pass_start = {
      "A-B+C-F+N-P-T-   t0:w1o1s0  ",           "A-B+C~F+N-P-T-   t0:w2o2s0  t39:o3  ",
      "A-B+C-F~N-P~T-   t0:w3o3s0  t37:w3o5  ", "A-B+C~F~N-P~T-   t0:w2o2s0  t36:w1o5  ",
      "A-B+C~F+N-P~T-   t0:w1o1s0  t33:w4o5  ",
  };
  for (size_t i = 0; i < first_pass_start.size(); ++i) {
    EXPECT_EQ(lines[2 + i], first_pass_start[i]) << "result " << i + 1;
  }
  constexpr size_t kFirstPassResults = 35;
  EXPECT_EQ(lines[1 + kFirstPassResults],
            "A-B~C-F~N-P+T-   t0:w3o3s0  t8:w5o5  t26:w1o5  t33:w3o5  ");
  ASSERT_EQ(lines[2 + kFirstPassResults], "Sun High:");
  const std::vector<std::string> second_pass_start = {
      "A~B+C-F+N-P-T-   t0:w2o3s33  t38:w4s99  ",
      "A~B+C-F~N-P-T-   t0:w3o3s33  t37:w4o1s99  ",
      "A~B+C~F~N-P~T-   t0:w2o3s33  t37:w2o3s99  ",
  };
  for (size_t i = 0; i < second_pass_start.size(); ++i) {
    EXPECT_EQ(lines[3 + kFirstPassResults + i], second_pass_start[i]) << "result " << i + 1;
  }
  // Every result line reaches 80 somewhere, and no key is reported twice,
  // not even across the passes.
  std::vector<bool> seen(382, false);
  for (size_t i = 2; i < lines.size(); ++i) {
    if (i == 2 + kFirstPassResults) continue;
    const std::string& line = lines[i];
    SCOPED_TRACE(line);
    ASSERT_GE(line.size(), 17u);
    EXPECT_EQ(line.substr(14, 3), "   ");
    EXPECT_NE(line.substr(0, 14).find('+'), std::string::npos);
    int key = Key(line);
    EXPECT_FALSE(seen[key]) << "key " << key << " reported again";
    seen[key] = true;
  }
}

class SmallSetupTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::TempDir() + "thistle_e2e_test_" + std::to_string(getpid());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Writes the setup and runs the program on it with `options`.
  RunResult RunSetup(const std::string& text, const std::string& options) {
    WriteFile(dir_ + "/setup.txt", text);
    return RunWords(dir_, options + " setup.txt");
  }

  std::string dir_;
};

// The shortcuts of the default evaluation and any number of jobs give the
// output of the straightforward evaluation.
TEST_F(SmallSetupTest, EvaluatorsAgree) {
  std::vector<std::string> mixed = Rules({3, 8, 13, 18});
  mixed[0] = "-2";  // enabled like any nonzero value
  mixed[20] = "17";
  struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"length 0, all rules", SetupText(Rules({}), "22", "0")},
      {"length 0, roughness 1", SetupText(Rules({}), "1", "0")},
      {"length 1, roughness 1, B feeds voided", SetupText(Rules({5, 6, 7}), "1", "1")},
      {"length 1, all transfers voided", SetupText(std::vector<std::string>(21, "0"), "5", "1")},
      {"length 2, roughness 1, mixed rules", SetupText(mixed, "1", "2")},
      {"length 2, roughness 4, sun rules voided", SetupText(Rules({4, 9, 11, 18, 20}), "4", "2")},
      {"length 3, roughness 22, rules 2 and 14 voided", SetupText(Rules({2, 14}), "22", "3")},
      {"negative length and roughness", SetupText(Rules({17}), "-1", "-3")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult reference = RunSetup(c.text, "--reference");
    ASSERT_EQ(reference.status, 0) << reference.err;
    EXPECT_EQ(reference.err, "");
    EXPECT_EQ(reference.out.rfind("Voids:", 0), 0u);
    EXPECT_NE(reference.out.find("\nNo Sun:\n"), std::string::npos);
    EXPECT_NE(reference.out.find("\nSun High:\n"), std::string::npos);
    for (const char* options : {"", "-j 1", "-j 3"}) {
      SCOPED_TRACE(options);
      RunResult fast = RunSetup(c.text, options);
      EXPECT_EQ(fast.status, 0) << fast.err;
      EXPECT_EQ(fast.err, "");
      EXPECT_EQ(fast.out, reference.out);
    }
  }
}

// A length of 0 or below is one digit; the echo still shows it as written.
TEST_F(SmallSetupTest, NegativeLengthSearchesLikeLengthZero) {
  RunResult negative = RunSetup(SetupText(Rules({}), "1", "-5"), "");
  RunResult zero = RunSetup(SetupText(Rules({}), "1", "0"), "");
  ASSERT_EQ(negative.status, 0);
  ASSERT_EQ(zero.status, 0);
  size_t eol = negative.out.find('\n');
  ASSERT_NE(eol, std::string::npos);
  EXPECT_EQ(negative.out.substr(0, eol),
            "Voids:1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1, roughness:1, length:-5");
  EXPECT_EQ(negative.out.substr(eol), zero.out.substr(zero.out.find('\n')));
}

}  // namespace

}  // namespace thistle
