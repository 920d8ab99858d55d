// Looking at one plan: --show's table and chart, its plan reader, and the
// JSON Lines output of a search.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "driver/setup.h"
#include "model/season.h"
#include "model/tick_rules.h"
#include "plan/sun_levels.h"
#include "tests/test_support.h"
#include "view/plan_parse.h"

namespace thistle {

namespace {

using thistle_test::Bits;

using thistle_test::Lines;
using thistle_test::ReadFile;
using thistle_test::RunProgram;
using thistle_test::RunResult;
using thistle_test::SetupText;
using thistle_test::WriteFile;

const std::string kSource = THISTLE_SOURCE_DIR;
const std::string kShipped = kSource + "/setup_voids.txt";
const std::string kGolden = kSource + "/tests/golden/default_setup.txt";

// The result lines of a search's text output.
std::vector<std::string> ResultLines(const std::string& out) {
  std::vector<std::string> results;
  for (const std::string& line : Lines(out)) {
    if (line.rfind("Voids:", 0) != 0 && line.back() != ':') results.push_back(line);
  }
  return results;
}

// The straightforward season of `line`'s plan under the setup at `setup`:
// the plant at its end and the step it died at.
struct Grown {
  Cthistle_state plant;
  int death = kSurvived;
  ShownPlan_t shown;
};
Grown GrowLine(const std::string& setup_path, const std::string& line) {
  Grown g;
  std::vector<std::string> warnings;
  Setup_t setup;
  EXPECT_TRUE(ReadSetup(setup_path.c_str(), &warnings, &setup).ok());
  EXPECT_TRUE(ParseShownPlan(line, &g.shown).ok()) << line;
  g.death = GrowSeason(PassSettings_t(setup.settings, g.shown.pass).season, g.shown.plan, &g.plant);
  return g;
}

// The twelve hex-float levels of a row of the --exact table.
std::vector<float> ExactLevels(const std::string& row) {
  std::istringstream in(row);
  std::vector<float> levels;
  for (std::string word; in >> word;) {
    if (word.rfind("0x", 0) == 0)
      levels.push_back(static_cast<float>(strtod(word.c_str(), nullptr)));
  }
  return levels;
}

class ShowTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = testing::TempDir() + "thistle_show_test_" + std::to_string(getpid());
    std::filesystem::create_directories(dir_);
    // Rule 17 voided: a small setup whose results differ from the shipped ones.
    std::vector<std::string> rules(21, "1");
    rules[15] = "0";
    WriteFile(dir_ + "/void17.txt", SetupText(rules, "1", "2"));
    // Rules 2, 7, 9 and 17 voided: there the plan below reaches B+ and dies.
    rules[0] = rules[5] = rules[7] = "0";
    WriteFile(dir_ + "/dies.txt", SetupText(rules, "1", "2"));
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }
  static std::string dir_;
};
std::string ShowTest::dir_;

const char kDyingLine[] = "A-B+C-F-N-P-T-   t0:o2s99  t5:w5o2s33  t18:w5o4s99  ";

// Every result line of the recorded output and of a small setup's run: the
// table ends with the very line, its final row holds, bit for bit, the
// levels the straightforward season grows, and the plan part alone gives
// the same line (for a sample).
TEST_F(ShowTest, ResultLinesComeBackWithTheirLevels) {
  const RunResult small = RunProgram({"-j", "2", "void17.txt"}, dir_);
  ASSERT_EQ(small.status, 0) << small.err;
  struct Source {
    std::string setup;
    std::vector<std::string> lines;
  } sources[] = {
      {kShipped, ResultLines(ReadFile(kGolden))},
      {dir_ + "/void17.txt", ResultLines(small.out)},
      {dir_ + "/dies.txt", {kDyingLine}},
  };
  for (const Source& source : sources) {
    ASSERT_FALSE(source.lines.empty()) << source.setup;
    for (const std::string& line : source.lines) {
      SCOPED_TRACE(line);
      const RunResult r = RunProgram({"--show", line, "--exact", source.setup}, dir_);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      const Grown g = GrowLine(source.setup, line);
      const bool died = g.death != kSurvived;
      // Setup, pass, the death if any, the column heads, 40 rows, the line.
      const std::vector<std::string> out = Lines(r.out);
      ASSERT_EQ(out.size(), 44u + died) << r.out;
      EXPECT_EQ(out.back(), line);
      const std::string& last_row = out[3 + died + (died ? g.death : 39)];
      const std::vector<float> levels = ExactLevels(last_row);
      ASSERT_EQ(levels.size(), static_cast<size_t>(kLevelCount)) << last_row;
      for (int l = 0; l < kLevelCount; ++l) {
        EXPECT_EQ(Bits(levels[l]), Bits(g.plant.*g_level_field[l])) << "level " << l;
      }
      // The plan part alone, for a sample of the recorded lines.
      if (&source == &sources[0] && (&line - &source.lines[0]) % 8 == 0) {
        const RunResult plan_only = RunProgram({"--show", line.substr(17), kShipped}, dir_);
        EXPECT_EQ(Lines(plan_only.out).back(), line);
      }
    }
  }
}

TEST_F(ShowTest, DeathIsMarked) {
  const RunResult r = RunProgram({"--show", kDyingLine, "dies.txt"}, dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  const Grown g = GrowLine(dir_ + "/dies.txt", kDyingLine);
  ASSERT_EQ(g.death, 32);
  EXPECT_NE(r.out.find("died after the tick of step 32"), std::string::npos) << r.out;
  int marked = 0, not_grown = 0;
  for (const std::string& row : Lines(r.out)) {
    if (row.find("<- died") != std::string::npos) {
      ++marked;
      EXPECT_EQ(row.rfind("  32 ", 0), 0u) << row;
    }
    if (row.find("(not grown)") != std::string::npos) ++not_grown;
  }
  EXPECT_EQ(marked, 1);
  EXPECT_EQ(not_grown, 7);  // steps 33..39
}

// A plan that does not read: exit 2, nothing on stdout, a message naming
// the offending part.
TEST_F(ShowTest, BadPlansNameTheirToken) {
  const struct {
    std::vector<std::string> args;
    std::string fragment;
  } cases[] = {
      {{"--show", "t0:w2o3s33  t38:w4x99"}, "'t38:w4x99'"},
      {{"--show", "t0:w2o3s33  junk"}, "unknown token 'junk'"},
      {{"--show", "t0:s0  t40:w1"}, "'t40:w1': step 40 is outside 0..39"},
      {{"--show", "t0:s0  t5:w99999999999999999999"}, "an action count above 9999 is outside 1..5"},
      {{"--show", "t0:s0  t99999999999:w1"}, "step above 9999 is outside 0..39"},
      // Control characters are escaped, long tokens cut.
      {{"--show", "t0:s0  t5:w1\x1b[2J"}, "unknown token 't5:w1\\x1b[2J'"},
      {{"--show", "t0:s0  t5:" + std::string(100000, 'w')},
       "unknown token 't5:" + std::string(37, 'w') + "...'"},
      {{"--show", "t0:s0  t5:w1  t5:o1"}, "'t5:o1': step 5 is listed twice"},
      {{"--show", "t0:s0  t9:w1  t5:o1"}, "'t5:o1': step 5 comes after step 9"},
      {{"--show", "t0:s0  t5:w6"}, "'t5:w6'"},
      {{"--show", "t0:w0s0"}, "'t0:w0s0'"},
      {{"--show", "t0:s50"}, "'t0:s50'"},
      {{"--show", "t0:w2o2"}, "'t0:w2o2'"},
      {{"--show", "t5:w1"}, "'t5:w1'"},
      {{"--show", "t0:w2o3s33  t38:w4s33"}, "'t38:w4s33': a toggle here turns the sun to s99"},
      {{"--show", "t0:s0  t5:"}, "'t5:'"},
      {{"--show", "A~B+C-F+   t0:s0"}, "'A~B+C-F+'"},
      {{"--show", "A-B+C-F+N-P-T-"}, "no plan"},
      {{"--show", ""}, "empty plan"},
      {{"--show", "A~B+C-F+N-P-T-   t0:w1o1s0"},
       "the plan grows A-B+C-F+N-P-T- not A~B+C-F+N-P-T-"},
      {{"--show", "t0:w2o3s33", "t38:w4s99"}, "'t38:w4s99' is part of the plan"},
      {{"--exact", "small.txt"}, "--exact needs --show"},
      {{"--svg", "x.svg"}, "--svg needs --show"},
      {{"--format", "xml"}, "unknown format 'xml'"},
      {{"--show", "t0:s0", "--svg", "", kShipped}, "option '--svg' needs a file name"},
      {{"--show", "t0:s0", "--checkpoint", "ck", kShipped},
       "--checkpoint has no meaning with --show"},
      {{"--show", "t0:s0", "--checkpoint", "ck", "--resume", kShipped},
       "has no meaning with --show"},
      {{"--show", "t0:s0", "--svg", "shipped-copy.txt", "shipped-copy.txt"},
       "the chart file 'shipped-copy.txt' is the setup file"},
  };
  WriteFile(dir_ + "/shipped-copy.txt", ReadFile(kShipped));
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    if (args[0] == "--show" && args.size() == 2) args.push_back(kShipped);
    SCOPED_TRACE(args[1]);
    const RunResult r = RunProgram(args, dir_);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("thistle-search: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.fragment), std::string::npos) << r.err;
    EXPECT_LT(r.err.size(), 300u);
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
  }
  EXPECT_EQ(ReadFile(dir_ + "/shipped-copy.txt"), ReadFile(kShipped));
}

// -o FILE takes the season as it would go to standard output; "-o -" is
// standard output.
TEST_F(ShowTest, OutputOptionIsHonoured) {
  const std::string plan = "A~B+C-F+N-P-T-   t0:w2o3s33  t38:w4s99  ";
  const RunResult to_stdout = RunProgram({"--show", plan, kShipped}, dir_);
  ASSERT_EQ(to_stdout.status, 0) << to_stdout.err;
  const RunResult to_file = RunProgram({"--show", plan, "-o", "season.txt", kShipped}, dir_);
  EXPECT_EQ(to_file.status, 0) << to_file.err;
  EXPECT_EQ(to_file.out, "");
  EXPECT_EQ(ReadFile(dir_ + "/season.txt"), to_stdout.out);
  const RunResult dash = RunProgram({"--show", plan, "-o", "-", kShipped}, dir_);
  EXPECT_EQ(dash.out, to_stdout.out);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/-"));
  const RunResult bad = RunProgram({"--show", "t0:s0  x", "-o", "never.txt", kShipped}, dir_);
  EXPECT_EQ(bad.status, 2);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/never.txt"));
}

// The chart is well-formed XML (xmllint reads it) and draws the ten series
// once each, each with a look of its own beside its colour (a marker's
// outline or a dash pattern) and an entry in the key, with the result line
// as its title.
TEST_F(ShowTest, SvgIsWellFormedWithTheSevenSeries) {
  if (system("xmllint --version >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "xmllint (Debian libxml2-utils, group test) is not installed";
  }
  for (const char* line : {"A~B+C-F+N-P-T-   t0:w2o3s33  t38:w4s99  ", kDyingLine}) {
    SCOPED_TRACE(line);
    const std::string svg = dir_ + "/chart.svg";
    const RunResult r = RunProgram(
        {"--show", line, "--svg", svg, line == kDyingLine ? "dies.txt" : kShipped.c_str()}, dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(system(("xmllint --noout " + svg).c_str()), 0);
    const std::string text = ReadFile(svg);
    // An attribute's value in text[from, to), "" when it is not there.
    const auto value = [&text](const std::string& name, size_t from, size_t to) {
      const size_t at = text.find(" " + name + "=\"", from);
      if (at == std::string::npos || at >= to) return std::string();
      const size_t start = at + name.size() + 3;
      return text.substr(start, text.find('"', start) - start);
    };
    std::set<std::string> looks;
    for (const char* level : {"A", "B", "C", "F", "N", "P", "T", "w", "o", "sun"}) {
      const std::string series = std::string("class=\"series\" data-level=\"") + level + "\"";
      const size_t at = text.find(series);
      ASSERT_NE(at, std::string::npos) << level;
      EXPECT_EQ(text.find(series, at + 1), std::string::npos) << level;
      const size_t end = text.find("</g>", at);
      const std::string look = value("stroke-dasharray", at, end) + "|" + value("d", at, end);
      looks.insert(look);
      // The key's entry shows the same look.
      const size_t key = text.find(std::string("<g data-level=\"") + level + "\"",
                                   text.find("class=\"key\""));
      ASSERT_NE(key, std::string::npos) << level;
      const size_t key_end = text.find("</g>", key);
      EXPECT_EQ(value("stroke-dasharray", key, key_end) + "|" + value("d", key, key_end), look)
          << level;
    }
    EXPECT_EQ(looks.size(), 10u);
    std::string title = line;
    while (title.back() == ' ') title.pop_back();
    EXPECT_NE(text.find("<title>" + title + "</title>"), std::string::npos);
    EXPECT_EQ(text.find("class=\"death\"") != std::string::npos, line == kDyingLine);
  }
  const RunResult bad = RunProgram(
      {"--show", "t0:s0", "--svg", dir_ + "/no/such/dir/x.svg", kShipped}, dir_);
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("no/such/dir/x.svg"), std::string::npos) << bad.err;
}

// --format jsonl on the shipped setup: one object a line, the text run's
// results in the same order with the same pattern and plan, levels that read
// back to the floats the plan grows.
TEST_F(ShowTest, JsonLinesFollowTheTextOutput) {
  using nlohmann::json;
  const RunResult r = RunProgram({"--format", "jsonl", kShipped}, dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> text = Lines(ReadFile(kGolden));
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), text.size());
  const json setup = json::parse(lines[0]);
  EXPECT_EQ(setup["type"], "setup");
  EXPECT_EQ(setup["voids"], json(std::vector<int>(21, 1)));
  EXPECT_EQ(setup["roughness"], 22);
  EXPECT_EQ(setup["length"], 4);
  std::string pass;
  uint64_t last_evaluation = 0;
  for (size_t i = 1; i < lines.size(); ++i) {
    SCOPED_TRACE(text[i]);
    const json j = json::parse(lines[i]);
    if (text[i].back() == ':') {
      EXPECT_EQ(j["type"], "pass");
      pass = j["pass"];
      EXPECT_EQ(pass + ":", text[i]);
      last_evaluation = 0;
      continue;
    }
    EXPECT_EQ(j["type"], "result");
    EXPECT_EQ(j["pass"], pass);
    const std::string pattern = j["pattern"], plan = j["plan"];
    EXPECT_EQ(pattern + "   " + plan + "  ", text[i]);
    const uint64_t evaluation = j["evaluation"];
    EXPECT_GT(evaluation, last_evaluation);
    last_evaluation = evaluation;

    const Grown g = GrowLine(kShipped, text[i]);
    EXPECT_EQ(j["key"], g.plant.Value());
    const char* letters[] = {"A", "B", "C", "F", "N", "P", "T"};
    for (int l = 0; l < 7; ++l) {
      const double number = j["levels"][letters[l]];
      EXPECT_EQ(static_cast<double>(static_cast<float>(number)), number) << letters[l];
      EXPECT_EQ(Bits(static_cast<float>(number)), Bits(g.plant.*g_level_field[kA + l]))
          << letters[l];
    }
    ASSERT_TRUE(j["steps"].is_array());
    EXPECT_EQ(j["steps"][0]["step"], 0);
    EXPECT_EQ(j["steps"].size(), static_cast<size_t>(std::count(plan.begin(), plan.end(), 't')));
  }
}

// The evaluation counts are the search's, whatever evaluates the plans.
TEST_F(ShowTest, JsonLinesAreTheSameEveryWay) {
  const RunResult reference = RunProgram({"--format=jsonl", "--reference", "void17.txt"}, dir_);
  ASSERT_EQ(reference.status, 0) << reference.err;
  for (const char* jobs : {"1", "3"}) {
    const RunResult r = RunProgram({"--format=jsonl", "-j", jobs, "void17.txt"}, dir_);
    EXPECT_EQ(r.out, reference.out) << "--jobs " << jobs;
  }
}

// --show with jsonl: the setup, the pass, each grown step, then the result.
TEST_F(ShowTest, ShowAsJsonLines) {
  using nlohmann::json;
  const RunResult r = RunProgram({"--show", kDyingLine, "--format", "jsonl", "dies.txt"}, dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 2u + 33 + 1);
  EXPECT_EQ(json::parse(lines[0])["type"], "setup");
  EXPECT_EQ(json::parse(lines[1])["pass"], "Sun High");
  const Grown g = GrowLine(dir_ + "/dies.txt", kDyingLine);
  for (int i = 0; i <= 32; ++i) {
    const json step = json::parse(lines[2 + i]);
    EXPECT_EQ(step["type"], "step");
    EXPECT_EQ(step["step"], i);
    EXPECT_EQ(step["died"], i == 32);
  }
  const json last_step = json::parse(lines[2 + 32]);
  const double b = last_step["levels"]["B"];
  EXPECT_EQ(Bits(static_cast<float>(b)), Bits(g.plant.B));
  const json result = json::parse(lines.back());
  EXPECT_EQ(result["type"], "result");
  EXPECT_EQ(std::string(result["pattern"]) + "   " + std::string(result["plan"]) + "  ",
            kDyingLine);
  EXPECT_FALSE(result.contains("evaluation"));
}

}  // namespace

}  // namespace thistle
