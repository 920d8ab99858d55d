// Runs side by side (--compare): its key sets against sets worked out here
// from the files themselves, its exit statuses, its refusals, and the
// comparison page in a headless Chromium.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace thistle {

namespace {

using Json = nlohmann::json;
using thistle_test::Browser_t;
using thistle_test::FindBrowser;
using thistle_test::Lines;
using thistle_test::ProbePage;
using thistle_test::ReadFile;
using thistle_test::RunOptions;
using thistle_test::RunProgram;
using thistle_test::RunResult;
using thistle_test::SetupText;
using thistle_test::WriteFile;

const std::string kSource = THISTLE_SOURCE_DIR;

// One result as a JSON Lines output has it, read here with a JSON parser
// and nothing of the program's.
struct Found_t {
  std::string pass, pattern, plan;
  bool operator==(const Found_t& o) const {
    return pass == o.pass && pattern == o.pattern && plan == o.plan;
  }
};
using Keys_t = std::map<int, Found_t>;

Keys_t KeysOf(const std::string& jsonl) {
  Keys_t keys;
  for (const std::string& line : Lines(jsonl)) {
    const Json record = Json::parse(line);
    if (record["type"] != "result") continue;
    keys[record["key"].get<int>()] = {record["pass"], record["pattern"], record["plan"]};
  }
  return keys;
}

// The small family the tests compare: a length-3 setup, and the same with
// rule 7 voided, with another roughness and with length 2. Each as JSON
// Lines, the first also as text (the same search, so the same keys).
struct Family_t {
  const char* name;
  std::string setup;
};
const Family_t kFamily[] = {
    {"base", SetupText({}, "2", "3")},
    {"void7", SetupText({"1", "1", "1", "1", "1", "0"}, "2", "3")},
    {"rough5", SetupText({}, "5", "3")},
    {"len2", SetupText({}, "2", "2")},
};

class CompareTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = testing::TempDir() + "thistle_compare_test_" + std::to_string(getpid());
    std::filesystem::create_directories(dir_);
    for (const Family_t& f : kFamily) {
      WriteFile(dir_ + "/" + f.name + ".setup", f.setup);
      const RunResult r = RunProgram(
          {"--jobs", "2", "--format", "jsonl", std::string(f.name) + ".setup"}, dir_);
      ASSERT_EQ(r.status, 0) << r.err;
      WriteFile(dir_ + "/" + f.name + ".jsonl", r.out);
      keys_[f.name] = KeysOf(r.out);
    }
    const RunResult text = RunProgram({"--jobs", "2", "base.setup"}, dir_);
    ASSERT_EQ(text.status, 0) << text.err;
    WriteFile(dir_ + "/base.txt", text.out);
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }

  static RunResult Compare(std::vector<std::string> args) {
    args.insert(args.begin(), "--compare");
    return RunProgram(args, dir_);
  }

  static std::string dir_;
  static std::map<std::string, Keys_t> keys_;
};
std::string CompareTest::dir_;
std::map<std::string, Keys_t> CompareTest::keys_;

// For each mix of runs: every key any run has, the runs that have it and
// whether they disagree, as the records say and as worked out from the
// files; the key sets' counts in the summary; and the exit status 1.
TEST_F(CompareTest, KeySetsAreTheFilesOwn) {
  const std::vector<std::vector<std::string>> mixes = {
      {"base", "void7"}, {"base", "rough5"}, {"base", "len2"}, {"base", "void7", "rough5", "len2"}};
  for (const std::vector<std::string>& mix : mixes) {
    std::vector<std::string> args = {"--format", "jsonl"};
    for (const std::string& name : mix) args.push_back(name + (name == "base" ? ".txt" : ".jsonl"));
    SCOPED_TRACE(args[2] + " " + args[3] + (mix.size() > 2 ? " ..." : ""));
    const RunResult r = Compare(args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "");

    // Worked out here: per key, the runs that have it.
    const int n = static_cast<int>(mix.size());
    std::map<int, std::vector<int>> runs_of;
    for (int i = 0; i < n; ++i) {
      for (const auto& [key, found] : keys_[mix[i]]) runs_of[key].push_back(i + 1);
    }
    std::vector<int> only(n, 0);
    int all = 0, some = 0, differ = 0;
    std::map<int, bool> differs;
    for (const auto& [key, runs] : runs_of) {
      bool unlike = false;
      for (int run : runs) unlike |= !(keys_[mix[run - 1]][key] == keys_[mix[runs[0] - 1]][key]);
      differs[key] = unlike;
      const int size = static_cast<int>(runs.size());
      only[runs[0] - 1] += size == 1;
      all += size == n;
      some += size > 1 && size < n;
      differ += unlike;
    }

    std::map<int, std::vector<int>> seen;
    Json summary;
    for (const std::string& line : Lines(r.out)) {
      const Json record = Json::parse(line);
      if (record["type"] == "compare-key") {
        const int key = record["key"];
        seen[key] = record["runs"].get<std::vector<int>>();
        EXPECT_EQ(record["differs"].get<bool>(), differs[key]) << "key " << key;
        for (const Json& result : record["results"]) {
          const Found_t& own = keys_[mix[result["run"].get<int>() - 1]][key];
          EXPECT_EQ(result["pattern"], own.pattern);
          EXPECT_EQ(result["plan"], own.plan);
          EXPECT_EQ(result["pass"], own.pass);
        }
      } else if (record["type"] == "compare-summary") {
        summary = record;
      }
    }
    EXPECT_EQ(seen, runs_of);
    EXPECT_EQ(summary["only"], Json(only));
    EXPECT_EQ(summary["all"], all);
    EXPECT_EQ(summary["some"], some);
    EXPECT_EQ(summary["differ"], differ);
    EXPECT_FALSE(summary["same"].get<bool>());
  }
  // The sets the text shows are those the records give: the rule's run has
  // keys the other lacks.
  const RunResult text = Compare({"base.txt", "void7.jsonl"});
  EXPECT_EQ(text.status, 1);
  EXPECT_NE(text.out.find("Settings that differ:\n  rule 7      on    void\n"), std::string::npos)
      << text.out;
  int only_void7 = 0;
  for (const auto& [key, found] : keys_["void7"]) only_void7 += keys_["base"].count(key) == 0;
  EXPECT_NE(text.out.find("Only in run 2 (void7.jsonl): " + std::to_string(only_void7) + " key"),
            std::string::npos)
      << text.out;
  const RunResult lengths = Compare({"base.txt", "len2.jsonl", "rough5.jsonl"});
  EXPECT_NE(lengths.out.find("  roughness   2     2     5\n  length      3     2     3\n"),
            std::string::npos)
      << lengths.out;
}

// The same results, whatever the format: exit 0, the setup said to be the
// same, and the text's last line a summary of equal runs.
TEST_F(CompareTest, SameRunsExitZero) {
  for (const auto& args : std::vector<std::vector<std::string>>{{"base.txt", "base.jsonl"},
                                                                {"base.jsonl", "-", "base.txt"}}) {
    RunOptions options;
    const std::string in = dir_ + "/base.jsonl";
    options.stdin_path = in.c_str();
    const RunResult r = RunProgram(
        [&] {
          std::vector<std::string> a = {"--compare"};
          a.insert(a.end(), args.begin(), args.end());
          return a;
        }(),
        dir_, options);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_FALSE(lines.empty());
    const std::string runs = args.size() == 2 ? "1, 2" : "1, 2, 3";
    EXPECT_NE(r.out.find("\nSame setup: runs " + runs + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(lines.back().rfind("Summary: " + std::to_string(args.size()) + " runs the same:", 0),
              0u)
        << lines.back();
    EXPECT_EQ(r.out.find("Settings that differ"), std::string::npos);
  }
}

// A run resumed to standard output repeats lines: kept once, as --report
// keeps them, with its warning, and the run is the same as the whole one.
TEST_F(CompareTest, RepeatedLinesAreKeptOnce) {
  const std::vector<std::string> lines = Lines(ReadFile(dir_ + "/base.txt"));
  std::string repeated;
  for (size_t i = 0; i < lines.size(); ++i) {
    repeated += lines[i] + "\n";
    if (i == 5) repeated += lines[4] + "\n" + lines[5] + "\n";
  }
  WriteFile(dir_ + "/repeated.txt", repeated);
  const RunResult r = Compare({"base.jsonl", "repeated.txt"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("warning: results file 'repeated.txt' repeats 2 earlier lines (the first "
                       "at line 7)"),
            std::string::npos)
      << r.err;
}

// A run that shows it may have been cut short is marked partial; its
// lines still count.
TEST_F(CompareTest, CutShortRunsAreMarkedPartial) {
  const std::string whole = ReadFile(dir_ + "/base.txt");
  WriteFile(dir_ + "/first-pass.txt", whole.substr(0, whole.find("Sun High:")));
  WriteFile(dir_ + "/no-break.txt", whole.substr(0, whole.size() - 1));
  const RunResult r = Compare({"base.txt", "first-pass.txt", "no-break.txt"});
  EXPECT_EQ(r.status, 1) << r.err;
  const std::vector<std::string> lines = Lines(r.out);
  EXPECT_NE(r.out.find("Run 2: first-pass.txt (text, "), std::string::npos);
  EXPECT_NE(r.out.find("partial: no 'Sun High:' header)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("partial: its last line has no line break)"), std::string::npos);
  EXPECT_NE(lines.back().find("; partial (maybe cut short): run 2, run 3"), std::string::npos)
      << lines.back();
  // The unterminated copy has every result: only its mark sets it apart.
  const RunResult two = Compare({"--format", "jsonl", "base.txt", "no-break.txt"});
  EXPECT_EQ(two.status, 0) << two.err;
  EXPECT_NE(two.out.find("\"partial\":\"its last line has no line break\""), std::string::npos);
}

// Trouble is exit 2 with the file (and line) named, and nothing written.
TEST_F(CompareTest, TroubleIsExitTwo) {
  const std::string whole = ReadFile(dir_ + "/base.txt");
  WriteFile(dir_ + "/no-echo.txt", whole.substr(whole.find('\n') + 1));
  const std::vector<std::string> lines = Lines(whole);
  WriteFile(dir_ + "/bad-line.txt", lines[0] + "\n" + lines[1] + "\nnot a result\n");
  WriteFile(dir_ + "/cut-line.txt", whole.substr(0, whole.size() - 10));
  const std::vector<std::string> many(33, "base.txt");
  struct Case_t {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case_t> cases = {
      {{"base.txt", "no-echo.txt"}, "results file 'no-echo.txt' has no setup echo"},
      {{"bad-line.txt", "base.txt"}, "results file 'bad-line.txt' line 3: "},
      {{"base.txt", "cut-line.txt"}, "results file 'cut-line.txt' line "},
      {{"base.txt", "missing.txt"}, "cannot open results file 'missing.txt'"},
      {{"base.txt"}, "--compare needs two or more results files"},
      {{"-", "-"}, "standard input ('-') once at most"},
      {many, "at most 32 results files"},
      {{"--show", "t0:w1o1s0", "base.txt", "base.jsonl"}, "--show has no meaning with --compare"},
      {{"--jobs", "2", "base.txt", "base.jsonl"}, "--jobs has no meaning with --compare"},
      {{"-o", "base.txt", "base.txt", "base.jsonl"},
       "the output file 'base.txt' is a results file"},
      {{"-o", "/dev/full", "base.txt", "void7.jsonl"}, "/dev/full"},
  };
  for (const Case_t& c : cases) {
    const RunResult r = Compare(c.args);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_EQ(r.out, "") << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // A failed write to standard output is trouble too, not "differ".
  RunOptions full;
  full.stdout_path = "/dev/full";
  EXPECT_EQ(RunProgram({"--compare", "base.txt", "void7.jsonl"}, dir_, full).status, 2);
  // html is the comparison's format only.
  const RunResult html = RunProgram({"--format", "html", "base.setup"}, dir_);
  EXPECT_EQ(html.status, 2);
  EXPECT_NE(html.err.find("--format html needs --compare"), std::string::npos) << html.err;
}

// The page's data element, as the page reads it.
Json CompareData(const std::string& page) {
  const std::string open = "<script type=\"application/json\" id=\"compare-data\">";
  const size_t start = page.find(open);
  const size_t end = page.find("</script>", start);
  if (start == std::string::npos || end == std::string::npos) {
    ADD_FAILURE() << "no data in the page";
    return Json();
  }
  return Json::parse(page.substr(start + open.size(), end - start - open.size()));
}

// After the page has drawn: which keys each run's column shows as found,
// the rows each filter leaves, and the season dialog opened from a cell.
const char kPageProbe[] = R"((async () => {
  const frame = () => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
  const html = document.documentElement;
  const $ = id => document.getElementById(id);
  await frame();
  const out = {drawn: document.body.dataset.drawn === "true", client: html.clientWidth,
               scroll: html.scrollWidth, found: [], filters: {}};
  const rows = [...document.querySelectorAll("#rows tr")];
  const runs = document.querySelectorAll("#heads th").length - 1;
  for (let k = 0; k < runs; ++k)
    out.found.push(rows.filter(tr => tr.children[k + 1].dataset.run !== undefined).map(tr => +tr.dataset.key));
  const select = $("filter");
  for (const option of select.options) {
    select.value = option.value;
    select.dispatchEvent(new Event("change"));
    out.filters[option.textContent] = [+$("count").dataset.shown, rows.filter(tr => tr.getClientRects().length > 0).length];
  }
  select.value = "0";
  select.dispatchEvent(new Event("change"));
  const cell = document.querySelector("#rows td[data-run='1']");
  cell.scrollIntoView();
  cell.dispatchEvent(new MouseEvent("click", {bubbles: true}));
  await frame();
  const panel = $("season").querySelector(".panel").getBoundingClientRect();
  out.dialog = [panel.left, panel.top, panel.right, panel.bottom];
  out.viewport = [html.clientWidth, html.clientHeight];
  out.season = [$("season-title").textContent, $("season-chart").querySelectorAll("polyline").length];
  out.keyEntries = document.querySelectorAll("#discovery svg .key g").length;
  out.resources = performance.getEntriesByType("resource").map(e => e.name);
  return out;
})())";

// The page at a desktop's and a phone's width: every run's keys in its
// column, each filter showing the rows its set holds, the season dialog
// inside the window, no sideways scrolling and nothing loaded.
TEST_F(CompareTest, BrowserShowsEveryRunsKeys) {
  const Browser_t browser = FindBrowser();
  if (!browser.missing.empty()) GTEST_SKIP() << browser.missing;
  const std::vector<std::string> mix = {"base", "void7", "rough5", "len2"};
  const RunResult r = Compare({"--format", "html", "-o", "page.html", "base.txt", "void7.jsonl",
                               "rough5.jsonl", "len2.jsonl"});
  ASSERT_EQ(r.status, 1) << r.err;
  const std::string page = ReadFile(dir_ + "/page.html");
  EXPECT_NE(page.find("default-src 'none'"), std::string::npos);
  EXPECT_EQ(CompareData(page)["runs"].size(), 4u);
  WriteFile(dir_ + "/probe.js", kPageProbe);
  const RunResult probed = ProbePage(browser, dir_, "page.html", "probe.js", {360, 1280});
  ASSERT_EQ(probed.status, 0) << probed.err;
  const Json seen = Json::parse(probed.out);

  std::set<int> any;
  std::map<int, int> count;
  for (const std::string& name : mix) {
    for (const auto& [key, found] : keys_[name]) {
      any.insert(key);
      ++count[key];
    }
  }
  for (const char* width : {"360", "1280"}) {
    SCOPED_TRACE(std::string("width ") + width);
    const Json& at = seen[width];
    EXPECT_TRUE(at["drawn"].get<bool>());
    EXPECT_LE(at["scroll"].get<int>(), at["client"].get<int>());
    EXPECT_EQ(at["resources"], Json::array());
    ASSERT_EQ(at["found"].size(), mix.size());
    for (size_t k = 0; k < mix.size(); ++k) {
      std::vector<int> keys;
      for (const auto& [key, found] : keys_[mix[k]]) keys.push_back(key);
      EXPECT_EQ(at["found"][k], Json(keys)) << mix[k];
    }
    const int all = static_cast<int>(any.size());
    EXPECT_EQ(at["filters"]["every key"], Json::array({all, all}));
    int in_all = 0;
    for (const auto& [key, n] : count) in_all += n == 4;
    EXPECT_EQ(at["filters"]["in all runs"], Json::array({in_all, in_all}));
    int only_void7 = 0;
    for (const auto& [key, found] : keys_["void7"]) only_void7 += count[key] == 1;
    EXPECT_EQ(at["filters"]["only in run 2"], Json::array({only_void7, only_void7}));
    EXPECT_LT(in_all, all);
    const double left = at["dialog"][0], top = at["dialog"][1];
    const double right = at["dialog"][2], bottom = at["dialog"][3];
    EXPECT_GE(left, 0);
    EXPECT_GE(top, 0);
    EXPECT_LE(right, at["viewport"][0].get<double>());
    EXPECT_LE(bottom, at["viewport"][1].get<double>());
    EXPECT_EQ(at["season"][0].get<std::string>().rfind("run 2 (void7.jsonl), line ", 0), 0u)
        << at["season"][0];
    EXPECT_EQ(at["season"][1], 10);
    EXPECT_EQ(at["keyEntries"], 8);  // each pass's chart keys every run
  }
}

}  // namespace

}  // namespace thistle
