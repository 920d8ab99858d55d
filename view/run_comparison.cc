/*
 * Sets two or more recorded runs side by side and writes what sets them apart as terminal text or
 * as JSON Lines. CompareRuns builds a Comparison_t whose rows hold indexes into each run's
 * results, not copies, so ComparisonText and ComparisonRecords must get the same runs in the same
 * order. Both look results up through ResultOf and list a plan with the sun levels of its own
 * pass. Runs count from 0 in the data and from 1 in what is shown.
 */
#include "view/run_comparison.h"

#include <nlohmann/json.hpp>

#include "model/thistle_state.h"
#include "plan/sun_levels.h"
#include "search/settings.h"
#include "view/result_formats.h"

namespace thistle {

namespace {

using Json = nlohmann::ordered_json;

// The setting at `line` (0-based, as in the setup file) of a recorded setup;
// a rule as what it does, 0 void and 1 on, since any non-zero value enables.
int32_t Setting(const RecordedSetup_t& setup, int line) {
  if (line < kSwitchLines) return setup.voids[line] != 0 ? 1 : 0;
  // After the rules come roughness and then length; SettingName splits the lines the same way, so
  // the two must change together.
  return line == kSwitchLines ? setup.roughness : setup.length;
}

std::string SettingName(int line) {
  if (line < kSwitchLines) return "rule " + std::to_string(line + 2);
  return line == kSwitchLines ? "roughness" : "length";
}

// Plans are equal when their listings read alike. The pass is compared first, so two listings are
// only set against each other under the same pass's sun levels.
bool SameResult(const RecordedResult_t& a, const RecordedResult_t& b) {
  return a.pass == b.pass && a.pattern == b.pattern &&
         ListingText(a.plan, Pass(a.pass).sun()) == ListingText(b.plan, Pass(b.pass).sun());
}

std::string Padded(std::string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

// The result as its line reads: pattern, plan; with its pass named first.
std::string ResultText(const RecordedResult_t& r) {
  return Padded(Pass(r.pass).name, 9) + r.pattern + " " + ListingText(r.plan, Pass(r.pass).sun());
}

std::string RunName(int run) { return "run " + std::to_string(run + 1); }

std::string Plural(int n, const char* one) {
  return std::to_string(n) + " " + one + (n == 1 ? "" : "s");
}

// Keys as numbers, wrapped sixteen to a line.
std::string KeyList(const std::vector<int>& keys) {
  // An empty list gives an empty string. With 18 keys, a break follows index 15 and another index
  // 17; with exactly 16, both conditions meet on one index and give one break.
  std::string out;
  for (size_t i = 0; i < keys.size(); ++i) {
    out += (i % 16 == 0 ? "  " : " ") + std::to_string(keys[i]);
    if (i % 16 == 15 || i + 1 == keys.size()) out += "\n";
  }
  return out;
}

// The run must have the key: result_of_run is -1 otherwise, which is no valid index. The reference
// points into `runs` and lasts no longer than they do.
const RecordedResult_t& ResultOf(const std::vector<ComparedRun_t>& runs, const KeyRow_t& row,
                                 int run) {
  return runs[run].run.results[row.result_of_run[run]];
}

}  // namespace

std::string PartialReason(const RecordedRun_t& run) {
  if (run.unterminated) return "its last line has no line break";
  // Pass() counts passes from 1 and pass_begun from 0, so both expressions here mean the last
  // pass.
  if (!run.pass_begun[kPassCount - 1]) {
    return std::string("no '") + Pass(kPassCount).name + ":' header";
  }
  return "";
}

// Settings play no part, so runs with different setups can still be the same, and so are runs that
// all have no results.
bool Comparison_t::same() const {
  for (const KeyRow_t& row : keys) {
    if (row.differs || row.runs != static_cast<int>(row.result_of_run.size())) return false;
  }
  return true;
}

Comparison_t CompareRuns(const std::vector<ComparedRun_t>& runs) {
  Comparison_t c;
  const int n = static_cast<int>(runs.size());
  // 1. The settings: those that differ, and the groups of runs alike in all.
  for (int line = 0; line < kSetupLines; ++line) {
    SettingDiff_t diff{SettingName(line), {}};
    for (const ComparedRun_t& r : runs) diff.values.push_back(Setting(r.run.setup, line));
    // Any disagreement shows against the first run's value. The break adds the setting once:
    // values 5, 5, 7, 8 stop at the 7.
    for (int32_t v : diff.values) {
      if (v != diff.values[0]) {
        c.settings.push_back(diff);
        break;
      }
    }
  }
  std::vector<bool> grouped(n, false);
  for (int a = 0; a < n; ++a) {
    std::vector<int> group = {a};
    // A run already placed in a group skips this loop, stays alone in its own group and is dropped
    // below. Setups A, B, A, B give the groups 0 and 2, then 1 and 3.
    for (int b = a + 1; b < n && !grouped[a]; ++b) {
      bool same = true;
      for (int line = 0; line < kSetupLines && same; ++line) {
        same = Setting(runs[a].run.setup, line) == Setting(runs[b].run.setup, line);
      }
      if (same && !grouped[b]) {
        grouped[b] = true;
        group.push_back(b);
      }
    }
    if (group.size() > 1) c.same_setup.push_back(group);
  }

  // 2. The keys: each run reports a key at most once, over both passes.
  std::vector<KeyRow_t> by_key(kResultKeyCount);
  for (int k = 0; k < kResultKeyCount; ++k) {
    by_key[k].key = k;
    by_key[k].result_of_run.assign(n, -1);
  }
  for (int r = 0; r < n; ++r) {
    const std::vector<RecordedResult_t>& results = runs[r].run.results;
    for (size_t i = 0; i < results.size(); ++i) {
      // The key is an index here without a check: ReadRecordedRun refuses keys out of range and
      // keeps one result per key, so no entry is overwritten.
      by_key[results[i].key].result_of_run[r] = static_cast<int>(i);
    }
  }
  c.only.assign(n, 0);
  for (KeyRow_t& row : by_key) {
    int first = -1;
    for (int r = 0; r < n; ++r) {
      if (row.result_of_run[r] < 0) continue;
      ++row.runs;
      // The first run with the key is the yardstick: equality carries over, so comparing the
      // others with it alone finds any disagreement.
      if (first < 0) {
        first = r;
      } else if (!SameResult(ResultOf(runs, row, first), ResultOf(runs, row, r))) {
        row.differs = true;
      }
    }
    if (row.runs == 0) continue;
    // With two or more runs these three cases exclude each other, so their counts add up to the
    // number of rows. `differ` overlaps them: of three runs, two that hold a key and disagree
    // count it in in_some and in differ.
    if (row.runs == 1) ++c.only[first];
    if (row.runs == n) ++c.in_all;
    if (row.runs > 1 && row.runs < n) ++c.in_some;
    if (row.differs) ++c.differ;
    c.keys.push_back(row);
  }
  return c;
}

std::string ComparisonText(const std::vector<ComparedRun_t>& runs, const Comparison_t& c) {
  const int n = static_cast<int>(runs.size());
  std::string out;
  // 1. The runs and their settings.
  for (int r = 0; r < n; ++r) {
    const std::string partial = PartialReason(runs[r].run);
    out += "Run " + std::to_string(r + 1) + ": " + runs[r].name + " (" +
           (runs[r].run.jsonl ? "JSON Lines" : "text") + ", " +
           Plural(static_cast<int>(runs[r].run.results.size()), "result") +
           (partial.empty() ? "" : ", partial: " + partial) + ")\n";
  }
  if (!c.settings.empty()) {
    out += "Settings that differ:\n";
    for (const SettingDiff_t& s : c.settings) {
      out += "  " + Padded(s.name, 11);
      for (int32_t v : s.values) {
        // Rules are shown by their effect, the other settings as numbers; "roughness" does not
        // begin with "rule".
        const bool rule = s.name.rfind("rule", 0) == 0;
        out += " " + Padded(rule ? (v != 0 ? "on" : "void") : std::to_string(v), 5);
      }
      while (out.back() == ' ') out.pop_back();
      out += "\n";
    }
  }
  for (const std::vector<int>& group : c.same_setup) {
    std::string names;
    for (int r : group) names += (names.empty() ? "" : ", ") + std::to_string(r + 1);
    out += "Same setup: runs " + names + "\n";
  }

  // 2. The key sets.
  for (int r = 0; r < n; ++r) {
    out += "Only in " + RunName(r) + " (" + runs[r].name + "): " + Plural(c.only[r], "key") + "\n";
    for (const KeyRow_t& row : c.keys) {
      if (row.runs == 1 && row.result_of_run[r] >= 0) {
        out += "  " + Padded("key " + std::to_string(row.key), 9) +
               ResultText(ResultOf(runs, row, r)) + "\n";
      }
    }
  }
  std::vector<int> all;
  for (const KeyRow_t& row : c.keys) {
    if (row.runs == n) all.push_back(row.key);
  }
  out += "In all runs: " + Plural(c.in_all, "key") + "\n" + KeyList(all);
  // With two runs a key is in one or in both, so this part would be empty.
  if (n > 2) {
    out += "In some runs: " + Plural(c.in_some, "key") + "\n";
    for (const KeyRow_t& row : c.keys) {
      if (row.runs < 2 || row.runs == n) continue;
      std::string which;
      for (int r = 0; r < n; ++r) {
        if (row.result_of_run[r] >= 0) which += (which.empty() ? "" : ", ") + std::to_string(r + 1);
      }
      out += "  " + Padded("key " + std::to_string(row.key), 9) + "runs " + which + "\n";
    }
  }
  out += "Differ: " + Plural(c.differ, "key") + "\n";
  // The last run has the longest number, so its name sets the column: with 12 runs, "run 12" and
  // two blanks make 8.
  const size_t width = RunName(n - 1).size() + 2;
  for (const KeyRow_t& row : c.keys) {
    if (!row.differs) continue;
    out += "  key " + std::to_string(row.key) + "\n";
    for (int r = 0; r < n; ++r) {
      if (row.result_of_run[r] < 0) continue;
      out += "    " + Padded(RunName(r), width) + ResultText(ResultOf(runs, row, r)) + "\n";
    }
  }

  // 3. The counts.
  out += "Results:";
  for (int r = 0; r < n; ++r) {
    out += std::string(r == 0 ? " " : ", ") + RunName(r) + " " +
           std::to_string(runs[r].run.results.size());
  }
  out += "\nSummary: " + std::to_string(n) + " runs " + (c.same() ? "the same" : "differ") + ":";
  // Only the runs with keys of their own: in a sweep most have none.
  std::string only;
  int with_own = 0;
  for (int r = 0; r < n; ++r) {
    // Three runs with 2, 0 and 0 keys of their own read "only in run 1: 2 (none only in the
    // others)"; the bracket goes when each run has some.
    if (c.only[r] == 0) continue;
    only += (only.empty() ? " only in " : ", ") + RunName(r) + ": " + std::to_string(c.only[r]);
    ++with_own;
  }
  if (with_own == 0) only = " none only in one run";
  if (with_own > 0 && with_own < n) only += " (none only in the others)";
  out += only + ",";
  out += " " + std::to_string(c.in_all) + " in all, " + std::to_string(c.in_some) + " in some, " +
         std::to_string(c.differ) + " differ";
  std::string partial;
  for (int r = 0; r < n; ++r) {
    if (!PartialReason(runs[r].run).empty()) partial += (partial.empty() ? "" : ", ") + RunName(r);
  }
  if (!partial.empty()) out += "; partial (maybe cut short): " + partial;
  return out + "\n";
}

std::vector<std::string> ComparisonRecords(const std::vector<ComparedRun_t>& runs,
                                           const Comparison_t& c) {
  std::vector<std::string> records;
  // Indent -1 keeps a record on one line. Bytes that are not UTF-8, as a file name may hold,
  // become U+FFFD; the default handler would throw.
  const auto dump = [](const Json& j) {
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
  };
  for (size_t r = 0; r < runs.size(); ++r) {
    const RecordedRun_t& run = runs[r].run;
    const std::string partial = PartialReason(run);
    // The setup goes out as recorded, with voids not reduced to 0 or 1 as Setting does; `partial`
    // is null without a reason.
    records.push_back(dump(Json{{"type", "compare-run"},
                                {"run", r + 1},
                                {"name", runs[r].name},
                                {"format", run.jsonl ? "jsonl" : "text"},
                                {"voids", run.setup.voids},
                                {"roughness", run.setup.roughness},
                                {"length", run.setup.length},
                                {"results", run.results.size()},
                                {"partial", partial.empty() ? Json() : Json(partial)}}));
  }
  for (const KeyRow_t& row : c.keys) {
    Json which = Json::array();
    Json results = Json::array();
    for (size_t r = 0; r < runs.size(); ++r) {
      // Runs without the key are left out, so an entry's place does not tell its run; its "run"
      // number does.
      if (row.result_of_run[r] < 0) continue;
      const RecordedResult_t& result = ResultOf(runs, row, static_cast<int>(r));
      which.push_back(r + 1);
      results.push_back(Json{{"run", r + 1},
                             {"line", result.line},
                             {"pass", Pass(result.pass).name},
                             {"pattern", result.pattern},
                             {"plan", ListingText(result.plan, Pass(result.pass).sun())}});
    }
    records.push_back(dump(Json{{"type", "compare-key"},
                                {"key", row.key},
                                {"runs", which},
                                {"differs", row.differs},
                                {"results", results}}));
  }
  Json groups = Json::array();
  for (const std::vector<int>& group : c.same_setup) {
    Json numbers = Json::array();
    for (int r : group) numbers.push_back(r + 1);
    groups.push_back(numbers);
  }
  Json settings = Json::array();
  for (const SettingDiff_t& s : c.settings) {
    settings.push_back(Json{{"setting", s.name}, {"values", s.values}});
  }
  records.push_back(dump(Json{{"type", "compare-summary"},
                              {"runs", runs.size()},
                              {"same", c.same()},
                              {"settings", settings},
                              {"same_setup", groups},
                              {"only", c.only},
                              {"all", c.in_all},
                              {"some", c.in_some},
                              {"differ", c.differ}}));
  return records;
}

}  // namespace thistle
