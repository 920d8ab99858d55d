// The HTML report of a search's output (--report): its data against the
// output and --show, its input formats and errors, and the page in a
// headless Chromium.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace thistle {

namespace {

using thistle_test::Bits;
using thistle_test::Browser_t;
using thistle_test::FindBrowser;
using thistle_test::FindOnPath;
using thistle_test::kEmulated;
using thistle_test::kSanitized;
using thistle_test::NoBrowser;
using thistle_test::ProbePage;

using Json = nlohmann::json;
using thistle_test::Lines;
using thistle_test::ReadFile;
using thistle_test::RunOptions;
using thistle_test::RunProgram;
using thistle_test::RunResult;
using thistle_test::SetupText;
using thistle_test::WriteFile;

const std::string kSource = THISTLE_SOURCE_DIR;
const std::string kShipped = kSource + "/setup_voids.txt";
const std::string kGolden = kSource + "/tests/golden/default_setup.txt";
const std::string kLength3 = kSource + "/bench/setups/len3-rough2.txt";
const char kOutputs[] = "ABCFNPT";

// The data element of a report page.
Json PageData(const std::string& page) {
  const std::string open = "<script type=\"application/json\" id=\"report-data\">";
  const size_t start = page.find(open);
  const size_t end = page.find("</script>", start);
  if (start == std::string::npos || end == std::string::npos) {
    ADD_FAILURE() << "no data in the page";
    return Json();
  }
  Json data = Json::parse(page.substr(start + open.size(), end - start - open.size()));
  // Each row by the names of its columns, as the page reads it.
  for (Json& row : data["rows"]) {
    Json named = Json::object();
    for (size_t k = 0; k < data["columns"].size(); ++k)
      named[data["columns"][k].get<std::string>()] = row[k];
    row = named;
  }
  return data;
}

// The rows without their evaluations (text output has none).
Json WithoutEvaluations(Json rows) {
  for (Json& row : rows) row.erase("evaluation");
  return rows;
}

// The output lines of `text` that are results, with their line numbers.
std::vector<std::pair<int, std::string>> ResultLines(const std::string& text) {
  std::vector<std::pair<int, std::string>> results;
  int n = 0;
  for (const std::string& line : Lines(text)) {
    ++n;
    if (line.rfind("Voids:", 0) != 0 && line.back() != ':') results.push_back({n, line});
  }
  return results;
}

// `text` with its first `from` replaced by `to`.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The twelve levels of the last grown row of `--show --exact`, in the
// order of its columns (feed0 ... T).
std::vector<float> ExactFinalLevels(const std::string& show_out) {
  std::vector<float> levels;
  for (const std::string& row : Lines(show_out)) {
    std::istringstream in(row);
    std::vector<float> found;
    for (std::string word; in >> word;) {
      if (word.rfind("0x", 0) == 0) found.push_back(strtof(word.c_str(), nullptr));
    }
    if (found.size() == 12) levels = found;
  }
  return levels;
}

class ReportTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = testing::TempDir() + "thistle_report_test_" + std::to_string(getpid());
    std::filesystem::create_directories(dir_);
    WriteFile(dir_ + "/golden.txt", ReadFile(kGolden));
    const RunResult jsonl = RunProgram({"--format", "jsonl", kShipped}, dir_);
    ASSERT_EQ(jsonl.status, 0) << jsonl.err;
    WriteFile(dir_ + "/golden.jsonl", jsonl.out);
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }

  // The page --report writes for `args`; fails the test when it fails.
  static std::string Report(std::vector<std::string> args, const RunOptions& options = {}) {
    args.insert(args.begin(), "--report");
    const RunResult r = RunProgram(args, dir_, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return r.out;
  }

  static std::string dir_;
};
std::string ReportTest::dir_;

// The shipped setup's report holds the 138 results in output order, each
// row's pattern and plan the output line's, and each season ending, bit for
// bit, at the levels --show --exact prints for the line.
TEST_F(ReportTest, ShippedSetupRowsAreTheOutputsLinesWithTheirSeasons) {
  const Json data = PageData(Report({"golden.txt"}));
  const auto lines = ResultLines(ReadFile(kGolden));
  ASSERT_EQ(lines.size(), 138u);
  ASSERT_EQ(data["rows"].size(), 138u);
  EXPECT_EQ(data["setup"]["voids"], Json(std::vector<int>(21, 1)));
  EXPECT_EQ(data["setup"]["roughness"], 22);
  EXPECT_EQ(data["setup"]["length"], 4);
  for (size_t i = 0; i < lines.size(); ++i) {
    const Json& row = data["rows"][i];
    const std::string& line = lines[i].second;
    SCOPED_TRACE(line);
    EXPECT_EQ(row["line"], lines[i].first);
    EXPECT_EQ(row["pattern"].get<std::string>() + "   " + row["plan"].get<std::string>() + "  ",
              line);
    EXPECT_EQ(row["pass"], lines[i].first < 38 ? 1 : 2);
    const RunResult show = RunProgram({"--show", line, "--exact", kShipped}, dir_);
    ASSERT_EQ(show.status, 0) << show.err;
    const std::vector<float> exact = ExactFinalLevels(show.out);
    ASSERT_EQ(exact.size(), 12u) << show.out;
    // The series are A..T first; the table's columns end with A..T.
    for (int k = 0; k < 7; ++k) {
      const float last = row["series"][k].back().get<float>();
      EXPECT_EQ(Bits(last), Bits(exact[5 + k])) << kOutputs[k];
    }
  }
}

// Text and JSON Lines outputs of one run give the same rows (the JSON Lines
// ones with their evaluations), on the shipped setup and a length-3 one,
// from a file and from standard input.
TEST_F(ReportTest, TextAndJsonLinesGiveTheSameTable) {
  const RunResult text3 = RunProgram({kLength3}, dir_);
  const RunResult jsonl3 = RunProgram({"--format", "jsonl", kLength3}, dir_);
  ASSERT_EQ(text3.status, 0);
  ASSERT_EQ(jsonl3.status, 0);
  WriteFile(dir_ + "/len3.txt", text3.out);
  WriteFile(dir_ + "/len3.jsonl", jsonl3.out);
  const std::string stdin_path = dir_ + "/golden.jsonl";
  const struct {
    std::string text, jsonl;
    RunOptions jsonl_options;
  } runs[] = {{"golden.txt", "golden.jsonl", {}},
              {"len3.txt", "len3.jsonl", {}},
              {"golden.txt", "-", RunOptions{nullptr, stdin_path.c_str()}}};
  for (const auto& run : runs) {
    SCOPED_TRACE(run.jsonl);
    const Json text = PageData(Report({run.text}));
    const Json jsonl = PageData(Report({run.jsonl}, run.jsonl_options));
    ASSERT_FALSE(text["rows"].empty());
    EXPECT_EQ(text["format"], "text");
    EXPECT_EQ(jsonl["format"], "jsonl");
    EXPECT_EQ(WithoutEvaluations(text["rows"]), WithoutEvaluations(jsonl["rows"]));
    for (const char* key : {"voids", "roughness", "length"}) {
      EXPECT_EQ(text["setup"][key], jsonl["setup"][key]) << key;
    }
    EXPECT_EQ(text["setup"]["from"], "the output's echo");
    EXPECT_EQ(jsonl["setup"]["from"], "the output's setup record");
    uint64_t last = 0;
    for (size_t i = 0; i < text["rows"].size(); ++i) {
      EXPECT_EQ(text["rows"][i]["evaluation"], 0);
      // Evaluations rise within a pass.
      const uint64_t evaluation = jsonl["rows"][i]["evaluation"];
      const bool new_pass = i > 0 && jsonl["rows"][i]["pass"] != jsonl["rows"][i - 1]["pass"];
      EXPECT_TRUE(evaluation > last || new_pass) << i;
      last = evaluation;
    }
  }
}

// An output cut short gives the report of what is there: cut in the first
// pass, or resumed to standard output (no echo, no header before its first
// result) with the setup file named.
TEST_F(ReportTest, CutShortOutputsReportWhatIsThere) {
  const std::vector<std::string> golden = Lines(ReadFile(kGolden));
  const auto lines_of = [&golden](size_t from, size_t to) {
    std::string text;
    for (size_t i = from; i < to; ++i) text += golden[i] + "\n";
    return text;
  };
  WriteFile(dir_ + "/first20.txt", lines_of(0, 20));
  WriteFile(dir_ + "/resumed.txt", lines_of(30, 60));
  const Json full = PageData(Report({"golden.txt"}));

  const Json first = PageData(Report({"first20.txt"}));
  ASSERT_EQ(first["rows"].size(), 18u);
  for (size_t i = 0; i < 18; ++i) EXPECT_EQ(first["rows"][i], full["rows"][i]);
  EXPECT_EQ(first["passes"][0]["begun"], true);
  EXPECT_EQ(first["passes"][1]["begun"], false);

  const Json resumed = PageData(Report({"resumed.txt", kShipped}));
  EXPECT_EQ(resumed["setup"]["from"], "setup file " + kShipped);
  // Lines 31..60: results 29..35 of the first pass, its header, 22 of the second.
  ASSERT_EQ(resumed["rows"].size(), 29u);
  EXPECT_EQ(resumed["passes"][0]["begun"], false);
  EXPECT_EQ(resumed["passes"][1]["begun"], true);
  for (size_t i = 0; i < 29; ++i) {
    Json row = resumed["rows"][i];
    row["line"] = row["line"].get<int>() + 30;
    EXPECT_EQ(row, full["rows"][i + 28]);
  }
}

// What is refused, with exit status 2, a message naming the line, and no page.
TEST_F(ReportTest, DamagedResultsAndMisusesAreRefused) {
  const std::vector<std::string> golden = Lines(ReadFile(kGolden));
  const std::string echo = golden[0] + "\n";
  std::string head;
  for (int i = 0; i < 5; ++i) head += golden[i] + "\n";
  const std::string jsonl = ReadFile(dir_ + "/golden.jsonl");
  const std::string jsonl_head = jsonl.substr(0, jsonl.find('\n', jsonl.find("result")) + 1);
  const std::vector<std::string> jsonl_lines = Lines(jsonl);
  std::vector<std::string> rules(21, "1");
  rules[3] = "0";
  WriteFile(dir_ + "/void5.txt", SetupText(rules, "22", "4"));
  const struct {
    const char* name;
    std::string results;  // written to bad.txt; "" leaves it as it was
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {"an unknown line", head + "hello\n", {}, "line 6: bad level pattern 'hello'"},
      {"a bad pattern", head + "A-B+C-F+N-P-Q-   t0:w1o1s0  \n", {}, "line 6: bad level pattern"},
      {"a plan that does not read",
       head + "A-B+C-F+N-P-T-   t0:w9o1s0  \n",
       {},
       "line 6: bad plan token 't0:w9o1s0'"},
      {"a plan cut short", head + "A-B+C-F+N-P-T-   t0:w1o\n", {}, "line 6:"},
      {"a pattern its plan does not grow",
       head + "A-B+C-F+N-P~T-   t0:w1o1s0  \n",
       {},
       "line 6: the plan grows A-B+C-F+N-P-T- not A-B+C-F+N-P~T-"},
      {"an empty line", head + "\n" + golden[5] + "\n", {}, "line 6: an empty line"},
      {"a key again with another pattern",
       head + "A-B~C~F+N-P-T-   t0:w1o1s0  \n",
       {},
       "line 6: result key 120 of line 3 again, with another pattern or plan"},
      {"a key again with another plan",
       head + "A-B+C-F+N-P-T-   t0:w2o1s0  \n",
       {},
       "line 6: result key 120 of line 3 again, with another pattern or plan"},
      {"passes out of order", echo + "Sun High:\nNo Sun:\n", {}, "line 3: pass 'No Sun' after"},
      {"a header after its pass's results",
       golden[2] + "\nNo Sun:\n",
       {kShipped},
       "line 2: the header of pass 'No Sun' after results of the pass"},
      {"a result of the other pass",
       echo + "No Sun:\n" + golden[40] + "\n",
       {},
       "line 3: a result of pass 'Sun High' in pass 'No Sun'"},
      {"an echo that does not read",
       "Voids:1,1, roughness:22, length:4\n",
       {},
       "line 1: a setup echo that does not read"},
      {"an echo not first", head + echo, {}, "line 6: a setup echo after the first line"},
      {"a setup file not the echo's",
       head,
       {"void5.txt"},
       "setup file 'void5.txt' is not the setup of results file 'bad.txt' (line 4 differs)"},
      {"a setup record not first",
       jsonl_head + jsonl.substr(0, jsonl.find('\n') + 1),
       {},
       "line 4: a setup record after the first line"},
      {"a line that is not JSON",
       jsonl_head + "{\"type\":\"result\",\n",
       {},
       "line 4: not a JSON object"},
      {"a key outside 0..381",
       Replaced(jsonl_head, "\"key\":120,", "\"key\":400,"),
       {},
       "line 3: a result key outside 0..381"},
      {"a key not the pattern's",
       Replaced(jsonl_head, "\"key\":120,", "\"key\":12,"),
       {},
       "line 3: key 12 is not the key of A-B+C-F+N-P-T- (120)"},
      {"a result with no steps",
       Replaced(jsonl_head, "[{\"step\":0,\"w\":1,\"o\":1,\"sun\":0}]", "[]"),
       {},
       "line 3: a result with no steps"},
      {"a record not as the program writes it",
       Replaced(jsonl_head, "\"type\":\"result\",", "\"type\":\"result\",\"note\":1,"),
       {},
       "line 3: a result record not as the program writes it"},
      {"evaluations going back in a pass",
       jsonl_lines[0] + "\n" + jsonl_lines[1] + "\n" + jsonl_lines[3] + "\n" + jsonl_lines[2] +
           "\n",
       {},
       "line 4: evaluation 3 after evaluation "},
      {"no result and no setup",
       golden[1] + "\n",
       {},
       "results file 'bad.txt' holds no result and no setup"},
      {"levels the plan does not grow",
       Replaced(jsonl_head, "{\"A\":0.0,", "{\"A\":0.5,"),
       {},
       "line 3: the plan grows other levels than the result's"},
      {"a record of --show",
       jsonl_head + "{\"type\":\"step\",\"step\":0}\n",
       {},
       "line 4: a record of type 'step'"},
      {"no setup at all",
       golden[1] + "\n" + golden[2] + "\n",
       {},
       "results file 'bad.txt' has no setup echo and cannot open setup file 'setup_voids.txt'"},
      {"a named setup file missing",
       head,
       {"--", "missing.txt"},
       "cannot open setup file 'missing.txt'"},
      {"a missing results file",
       "",
       {"--report", "missing.txt"},
       "cannot open results file 'missing.txt'"},
      {"the output is the results file",
       head,
       {"-o", "bad.txt"},
       "the output file 'bad.txt' is the results file"},
      {"with --show", head, {"--show", "t0:s0"}, "--show has no meaning with --report"},
      {"with --format", head, {"--format", "jsonl"}, "--format has no meaning with --report"},
      {"with a checkpoint",
       head,
       {"--checkpoint", "c", "--resume"},
       "--checkpoint has no meaning with --report"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.results.empty()) WriteFile(dir_ + "/bad.txt", c.results);
    std::vector<std::string> args = {"--report", "bad.txt", "-o", "page.html"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::filesystem::remove(dir_ + "/page.html");
    const RunResult r = RunProgram(args, dir_);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("thistle-search: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/page.html"));
  }
}

// A run resumed to standard output writes again the lines after its last
// checkpoint: the header of the pass it was in and results already there.
// Such repeats are reported once, with one warning that says why, and the
// page is the run's own.
TEST_F(ReportTest, RepeatedLinesOfAResumedRunAreKeptOnce) {
  const std::vector<std::string> text = Lines(ReadFile(kGolden));
  const std::vector<std::string> jsonl = Lines(ReadFile(dir_ + "/golden.jsonl"));
  const struct {
    const char* name;
    const std::vector<std::string>& lines;
    size_t cut, saved;  // written up to line `cut`, resumed from line `saved`
    const char* full;   // the run's own output
  } cases[] = {
      // Killed before the first periodic save: the pass header comes again.
      {"text, before the first save", text, 10, 1, "golden.txt"},
      {"JSON Lines, before the first save", jsonl, 10, 1, "golden.jsonl"},
      // Saved in the first pass, killed in the second: results of the first
      // pass after the header of the second, and that header again.
      {"text, saved a pass before", text, 50, 30, "golden.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string results;
    for (size_t i = 0; i < c.cut; ++i) results += c.lines[i] + "\n";
    for (size_t i = c.saved; i < c.lines.size(); ++i) results += c.lines[i] + "\n";
    WriteFile(dir_ + "/repeats.txt", results);
    const RunResult r = RunProgram({"--report", "repeats.txt"}, dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "thistle-search: warning: results file 'repeats.txt' repeats " +
                         std::to_string(c.cut - c.saved) + " earlier lines (the first at line " +
                         std::to_string(c.cut + 1) +
                         "), each reported once: a run resumed to standard output writes again "
                         "the lines after its last checkpoint\n");
    Json rows = PageData(r.out)["rows"];
    Json full = PageData(Report({c.full}))["rows"];
    ASSERT_EQ(rows.size(), full.size());
    // The same results in the same order; lines after the repeats stand lower.
    for (Json* all : {&rows, &full}) {
      for (Json& row : *all) row.erase("line");
    }
    EXPECT_EQ(rows, full);
  }
}

// One result line repeated a million times: the reader keeps one entry per
// key, so the report fits in a small address space.
TEST_F(ReportTest, MemoryStaysBoundedForAnyInput) {
  if (kSanitized) GTEST_SKIP() << "address-space limits do not work under sanitizers";
  if (kEmulated) GTEST_SKIP() << "address-space limits do not hold under the emulator";
  const std::vector<std::string> golden = Lines(ReadFile(kGolden));
  std::string results = golden[0] + "\n" + golden[1] + "\n";
  const std::string line = golden[2] + "\n";
  results.reserve(results.size() + line.size() * 1000000);
  for (int i = 0; i < 1000000; ++i) results += line;
  WriteFile(dir_ + "/million.txt", results);
  RunOptions limited;
  limited.address_space = rlim_t{128} << 20;
  const RunResult r = RunProgram({"--report", "million.txt"}, dir_, limited);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("repeats 999999 earlier lines (the first at line 4)"), std::string::npos)
      << r.err;
  EXPECT_EQ(PageData(r.out)["rows"].size(), 1u);
  std::filesystem::remove(dir_ + "/million.txt");
}

// A results file's name is data: one that closes the script element or is
// not UTF-8 shows as it is (or replaced) and leaves the page whole.
TEST_F(ReportTest, SourceNameCannotBreakThePage) {
  // A folder "a<" holds the file, so that the path closes the element.
  const std::string name = "a</script><b>\xff.txt";
  std::filesystem::create_directories(dir_ + "/a<");
  WriteFile(dir_ + "/" + name, ReadFile(kGolden));
  const std::string page = Report({name});
  EXPECT_EQ(page.find("</script><b>"), std::string::npos);
  const Json data = PageData(page);
  EXPECT_EQ(data["source"], "a</script><b>\xef\xbf\xbd.txt");
  EXPECT_EQ(data["rows"].size(), 138u);
}

// The page to a file, and a write that fails.
TEST_F(ReportTest, PageGoesToTheOutputFile) {
  const RunResult to_file = RunProgram({"--report", "golden.txt", "-o", "page.html"}, dir_);
  ASSERT_EQ(to_file.status, 0) << to_file.err;
  EXPECT_EQ(to_file.out, "");
  EXPECT_EQ(ReadFile(dir_ + "/page.html"), Report({"golden.txt"}));
  EXPECT_EQ(Report({"golden.txt", "-o", "-"}), Report({"golden.txt"}));
  const RunResult full = RunProgram({"--report", "golden.txt", "-o", "/dev/full"}, dir_);
  EXPECT_EQ(full.status, 1);
  EXPECT_NE(full.err.find("cannot write '/dev/full'"), std::string::npos) << full.err;
}

// Collects, before the page's own script runs, what would show a fault:
// uncaught errors, console errors and anything the page's policy blocked.
const char kProbeHead[] = R"(<script>
window.probeErrors = [];
window.addEventListener("error", e => probeErrors.push("error: " + e.message));
window.addEventListener("securitypolicyviolation", e => probeErrors.push("blocked: " + e.blockedURI));
for (const level of ["error", "warn"]) {
  const original = console[level];
  console[level] = (...args) => { probeErrors.push(level + ": " + args.join(" ")); original.apply(console, args); };
}
</script>)";

// After the page has drawn: clicks as a reader would and writes what the
// page showed after each as JSON into <pre id="probe">.
const char kProbeTail[] = R"(<script>
(function () {
  const $ = id => document.getElementById(id);
  const seen = () => [+$("count").dataset.shown,
                      [...document.querySelectorAll("#rows tr")].filter(tr => tr.getClientRects().length > 0).length];
  const click = el => el.dispatchEvent(new MouseEvent("click", {bubbles: true}));
  const out = {drawn: document.body.dataset.drawn === "true", all: seen(), single: [], clicks: {}};
  for (let k = 0; k < 7; ++k) {
    for (const s of ["+", "~", "-"]) {
      const button = document.querySelector(`#filters button[data-k="${k}"][data-s="${s}"]`);
      click(button);
      const on = seen();
      click(button);
      out.single.push([k, s, on, seen()]);
    }
  }
  click(document.querySelector('#filters button[data-k="1"][data-s="+"]'));
  click(document.querySelector('#filters button[data-k="3"][data-s="+"]'));
  out.clicks.bf = seen();
  click($("clear"));
  click(document.querySelector("#rows tr:nth-child(2) td.o[data-k='2']"));
  out.clicks.cell = seen();
  click(document.querySelector("#together td[data-a='0'][data-b='5']"));
  out.clicks.together = seen();
  click($("clear"));
  const sort = $("sort");
  sort.value = String(sort.options.length - 1);
  sort.dispatchEvent(new Event("change"));
  out.order = [...document.querySelectorAll("#rows tr")].map(tr => +tr.dataset.i);
  click(document.querySelector("#rows tr td.chart"));
  out.season = [!$("season").hidden, $("season-chart").querySelectorAll("polyline").length];
  out.resources = performance.getEntriesByType("resource").map(e => e.name);
  out.errors = probeErrors;
  const pre = document.createElement("pre");
  pre.id = "probe";
  pre.textContent = JSON.stringify(out);
  document.body.appendChild(pre);
})();
</script>)";

// The page loads in headless Chromium without an error or a request, and
// its filters, sorting and season view do what the data says.
TEST_F(ReportTest, BrowserShowsThePageAsTheDataSays) {
  const std::string chromium = FindOnPath({"chromium", "chromium-browser"});
  const std::string why = NoBrowser(chromium, "chromium");
  if (!why.empty()) GTEST_SKIP() << why;
  const std::string page = Report({"golden.jsonl"});
  const Json data = PageData(page);
  std::string probed = Replaced(page, "<meta charset=\"utf-8\">",
                                std::string("<meta charset=\"utf-8\">") + kProbeHead);
  probed = Replaced(probed, "</body>", std::string(kProbeTail) + "</body>");
  WriteFile(dir_ + "/probed.html", probed);

  std::vector<std::string> args = {"--headless", "--disable-gpu", "--enable-logging=stderr",
                                   "--v=0", "--user-data-dir=" + dir_ + "/chromium-profile"};
  // As root (CI), Chromium runs only without its sandbox.
  if (geteuid() == 0) args.push_back("--no-sandbox");
  args.push_back("--dump-dom");
  args.push_back("file://" + dir_ + "/probed.html");
  RunOptions options;
  options.program = chromium.c_str();
  options.timeout = 120;
  const RunResult r = RunProgram(args, dir_, options);
  ASSERT_EQ(r.status, 0) << r.err;
  for (const std::string& line : Lines(r.err)) {
    EXPECT_EQ(line.find(":CONSOLE"), std::string::npos) << line;
  }
  const size_t start = r.out.find("<pre id=\"probe\">");
  ASSERT_NE(start, std::string::npos) << r.out.substr(0, 2000);
  std::string text = r.out.substr(start + 16, r.out.find("</pre>", start) - start - 16);
  for (const auto& [escaped, plain] :
       {std::pair<std::string, std::string>{"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}}) {
    for (size_t at; (at = text.find(escaped)) != std::string::npos;)
      text.replace(at, escaped.size(), plain);
  }
  const Json seen = Json::parse(text);
  EXPECT_TRUE(seen["drawn"].get<bool>());
  EXPECT_EQ(seen["errors"], Json::array());
  EXPECT_EQ(seen["resources"], Json::array());

  // What the data says: the results with each output in each state.
  const Json& rows = data["rows"];
  const int all = static_cast<int>(rows.size());
  const auto count = [&rows](const std::function<bool(const std::string&)>& keep) {
    int n = 0;
    for (const Json& row : rows) n += keep(row["pattern"].get<std::string>());
    return n;
  };
  EXPECT_EQ(seen["all"], Json::array({all, all}));
  ASSERT_EQ(seen["single"].size(), 21u);
  for (const Json& single : seen["single"]) {
    const int k = single[0];
    const char state = single[1].get<std::string>()[0];
    const int expected = count([&](const std::string& p) { return p[2 * k + 1] == state; });
    EXPECT_EQ(single[2], Json::array({expected, expected})) << kOutputs[k] << state;
    EXPECT_EQ(single[3], Json::array({all, all})) << kOutputs[k] << state;
  }
  const auto at80 = [](const std::string& p, int k) { return p[2 * k + 1] == '+'; };
  const int bf = count([&](const std::string& p) { return at80(p, 1) && at80(p, 3); });
  EXPECT_EQ(seen["clicks"]["bf"], Json::array({bf, bf}));
  const char c_state = rows[1]["pattern"].get<std::string>()[5];
  const int c = count([&](const std::string& p) { return p[5] == c_state; });
  EXPECT_EQ(seen["clicks"]["cell"], Json::array({c, c}));
  const int ap = count([&](const std::string& p) { return at80(p, 0) && at80(p, 5); });
  EXPECT_EQ(seen["clicks"]["together"], Json::array({ap, ap}));

  // Sorted by outputs at 80, most first, ties in output order.
  std::vector<int> order(all);
  for (int i = 0; i < all; ++i) order[i] = i;
  const auto high = [&rows](int i) {
    const std::string p = rows[i]["pattern"];
    return std::count(p.begin(), p.end(), '+');
  };
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return high(a) > high(b); });
  EXPECT_EQ(seen["order"], Json(order));
  // The season of the first row in that order, whole: ten series.
  EXPECT_EQ(seen["season"], Json::array({true, 10}));
}

// Measures the page as it lies in the window, after its drawing: the
// document's and the window's widths; the headings, table heads and a row
// jumped to that something sticky covers; the season dialog's box; the
// smallest chart text as drawn; and for each season chart its key.
const char kLayoutProbe[] = R"((async () => {
  const frame = () => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
  const html = document.documentElement;
  const $ = id => document.getElementById(id);
  await frame();
  const out = {client: html.clientWidth, scroll: html.scrollWidth, hidden: []};
  // Covered: in the window, yet its middle shows something else.
  const covered = el => {
    const b = el.getBoundingClientRect();
    if (b.bottom <= 0 || b.top >= html.clientHeight || b.width === 0) return false;
    return !el.contains(document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2));
  };
  for (const h of document.querySelectorAll("h1, h2, figcaption")) {
    h.scrollIntoView();
    await frame();
    if (covered(h)) out.hidden.push(h.textContent);
  }
  // Every row in turn, so that every small chart is drawn; the last one
  // jumped to and the table's heads above it must show.
  const rows = [...document.querySelectorAll("#rows tr")];
  for (let i = 0; i < rows.length; i += 10) { rows[i].scrollIntoView(); await frame(); }
  const row = rows[Math.floor(rows.length / 2)];
  row.scrollIntoView();
  await frame();
  for (const el of [row.firstChild, ...document.querySelectorAll("#heads th")])
    if (covered(el)) out.hidden.push(el.textContent);
  row.querySelector("td.chart").dispatchEvent(new MouseEvent("click", {bubbles: true}));
  await frame();
  const panel = $("season").querySelector(".panel").getBoundingClientRect();
  out.dialog = [panel.left, panel.top, panel.right, panel.bottom];
  out.viewport = [html.clientWidth, html.clientHeight];
  out.text = Infinity;
  for (const t of document.querySelectorAll("svg text")) {
    const m = t.getScreenCTM();
    // To 0.01 px: a rotated label's scale comes back a hair under 1.
    const px = Math.round(parseFloat(getComputedStyle(t).fontSize) * Math.hypot(m.a, m.b) * 100) / 100;
    if (px < out.text) { out.text = px; out.smallest = t.textContent; }
  }
  // A series' look: its colour, its dashes and its marker's outline.
  const look = (line, mark) => [line.getAttribute("stroke"), line.getAttribute("stroke-dasharray"),
                                mark ? mark.getAttribute("d") : null].join(" | ");
  const keyOf = svg => {
    const series = [...svg.querySelectorAll("g.series")];
    const key = {names: [...svg.querySelectorAll(".key text")].map(t => t.textContent), unlike: [],
                 looks: new Set(series.map(g => look(g.querySelector("polyline"), g.querySelector("path"))
                                                    .replace(/^[^|]*\| /, ""))).size,
                 series: series.length};
    for (const g of series) {
      const entry = svg.querySelector(`.key g[data-level="${g.dataset.level}"]`);
      if (!entry || look(entry.querySelector("line"), entry.querySelector("path")) !==
                    look(g.querySelector("polyline"), g.querySelector("path")))
        key.unlike.push(g.dataset.level);
    }
    return key;
  };
  out.small = [...document.querySelectorAll("svg.small")].map(keyOf);
  out.full = keyOf($("season-chart").querySelector("svg"));
  return out;
})())";

// In a phone's, a tablet's and a desktop's window (device emulation over
// the DevTools protocol): the page never scrolls sideways, nothing sticky
// hides a heading or a row jumped to, the season dialog lies in the window,
// chart text is at least 11 px, and every season chart has a key that
// shows each series as drawn, each with a look of its own beside its colour.
TEST_F(ReportTest, BrowserLaysThePageOutForEveryWindow) {
  const Browser_t browser = FindBrowser();
  if (!browser.missing.empty()) GTEST_SKIP() << browser.missing;
  // A file name wider than a phone's window, with nowhere to break.
  const std::string name = std::string(80, 'r') + ".jsonl";
  WriteFile(dir_ + "/" + name, ReadFile(dir_ + "/golden.jsonl"));
  WriteFile(dir_ + "/layout.html", Report({name}));
  WriteFile(dir_ + "/layout.js", kLayoutProbe);
  const std::vector<int> widths = {360, 500, 768, 1280};
  const RunResult r = ProbePage(browser, dir_, "layout.html", "layout.js", widths);
  ASSERT_EQ(r.status, 0) << r.err;
  const Json seen = Json::parse(r.out);
  const Json outputs = {"A", "B", "C", "F", "N", "P", "T"};
  const Json all = {"A", "B", "C", "F", "N", "P", "T", "w level", "o level", "sun"};
  for (const int w : widths) {
    SCOPED_TRACE("width " + std::to_string(w));
    const Json& at = seen[std::to_string(w)];
    EXPECT_EQ(at["client"], w);
    EXPECT_LE(at["scroll"].get<int>(), at["client"].get<int>());
    EXPECT_EQ(at["hidden"], Json::array());
    const double left = at["dialog"][0], top = at["dialog"][1];
    const double right = at["dialog"][2], bottom = at["dialog"][3];
    EXPECT_GE(left, 0);
    EXPECT_GE(top, 0);
    EXPECT_LE(right, at["viewport"][0].get<double>());
    EXPECT_LE(bottom, at["viewport"][1].get<double>());
    EXPECT_GE(at["text"].get<double>(), 11) << at["smallest"];
    ASSERT_EQ(at["small"].size(), 138u);
    for (const Json& key : at["small"]) {
      EXPECT_EQ(key["names"], outputs);
      EXPECT_EQ(key["unlike"], Json::array());
      EXPECT_EQ(key["series"], 7);
      EXPECT_EQ(key["looks"], 7);
    }
    EXPECT_EQ(at["full"]["names"], all);
    EXPECT_EQ(at["full"]["unlike"], Json::array());
    EXPECT_EQ(at["full"]["series"], 10);
    EXPECT_EQ(at["full"]["looks"], 10);
  }
}

}  // namespace

}  // namespace thistle
