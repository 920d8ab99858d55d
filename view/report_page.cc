#include "view/report_page.h"

#include <charconv>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "model/tick_rules.h"
#include "plan/sun_levels.h"
#include "view/level_names.h"
#include "view/report_page_assets.h"
#include "view/season_svg.h"

namespace thistle {

namespace {

using Json = nlohmann::ordered_json;

// A level as the shortest decimal that reads back to the same float
// ("99.99" for the float nearest 99.99), so that the page is small and a
// reader gets the very float back; whole values as integers.
Json Level(float level) {
  if (level == static_cast<float>(static_cast<int>(level))) return static_cast<int>(level);
  char text[32];
  const std::to_chars_result r = std::to_chars(text, text + sizeof text - 1, level);
  *r.ptr = '\0';
  return strtod(text, nullptr);
}

// Each series of the chart over the grown steps, as entries: a level for
// one step, or [level, n] for n steps of it (runs of three or more, so that
// a report of many results stays small). A series that holds still to the
// end stops at its last value's first step: the page draws it on to the
// last grown step.
Json Series(const SeasonTrace_t& trace) {
  Json all = Json::array();
  for (const SeasonSeries_t& s : kSeasonSeries) {
    const auto at = [&](int i) { return trace.after[i].*g_level_field[s.level]; };
    int end = trace.grown;
    while (end > 1 && at(end - 2) == at(end - 1)) --end;
    Json entries = Json::array();
    for (int i = 0; i < end;) {
      int run = 1;
      while (i + run < end && at(i + run) == at(i)) ++run;
      if (run >= 3) {
        entries.push_back(Json::array({Level(at(i)), run}));
      } else {
        for (int j = 0; j < run; ++j) entries.push_back(Level(at(i)));
      }
      i += run;
    }
    all.push_back(entries);
  }
  return all;
}

// One column of a report row: its name, as the page reads it (the data
// lists the names, so that the page finds each by name), and its value.
struct RowColumn_t {
  const char* name;
  Json (*write)(const ReportRow_t& row);
};

const RowColumn_t kRowColumns[] = {
    {"line", [](const ReportRow_t& r) { return Json(r.line); }},
    {"pass", [](const ReportRow_t& r) { return Json(r.trace.pass); }},
    {"pattern", [](const ReportRow_t& r) { return Json(r.pattern); }},
    {"plan", [](const ReportRow_t& r) { return Json(r.plan); }},
    // 0: not known.
    {"evaluation", [](const ReportRow_t& r) { return Json(r.evaluation); }},
    // -1: the plant lived.
    {"death", [](const ReportRow_t& r) { return Json(r.trace.death_step); }},
    {"series", [](const ReportRow_t& r) { return Series(r.trace); }},
};

}  // namespace

std::string ReportData(const Report_t& report) {
  Json series = Json::array();
  for (const SeasonSeries_t& s : kSeasonSeries) {
    series.push_back(Json{{"name", s.legend},
                          {"level", kLevelNames[s.level]},
                          {"color", s.color},
                          {"dashes", s.dashes != nullptr ? Json(s.dashes) : Json()},
                          {"marker", s.marker != nullptr ? Json(s.marker) : Json()}});
  }
  Json passes = Json::array();
  for (int p = 1; p <= kPassCount; ++p) {
    passes.push_back(Json{{"name", Pass(p).name},
                          {"open", Pass(p).open_level},
                          {"closed", Pass(p).closed_level},
                          {"begun", report.pass_begun[p - 1]}});
  }
  // A row: an array of the columns' values, in their order.
  Json columns = Json::array();
  for (const RowColumn_t& c : kRowColumns) columns.push_back(c.name);
  Json rows = Json::array();
  for (const ReportRow_t& row : report.rows) {
    Json values = Json::array();
    for (const RowColumn_t& c : kRowColumns) values.push_back(c.write(row));
    rows.push_back(std::move(values));
  }
  const SeasonChart_t& c = kSeasonChart;
  return Json{{"source", report.source},
              {"format", report.jsonl ? "jsonl" : "text"},
              {"lines", report.lines},
              {"setup",
               {{"from", report.setup_source},
                {"voids", report.voids},
                {"roughness", report.roughness},
                {"length", report.length}}},
              {"passes", passes},
              {"steps", kSeasonSteps},
              {"chart",
               {{"width", c.width},
                {"height", c.height},
                {"left", c.left},
                {"right", c.right},
                {"top", c.top},
                {"bottom", c.bottom},
                {"max", c.max_level}}},
              {"series", series},
              {"columns", columns},
              {"rows", rows}}
      .dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string ScriptSafe(const std::string& json) {
  std::string out;
  out.reserve(json.size());
  for (char ch : json) {
    if (ch == '<') {
      out += "\\u003c";
    } else {
      out += ch;
    }
  }
  return out;
}

std::string AssemblePage(const PageParts_t& parts) {
  std::string page = kPageHeadStart;
  page += std::string("<title>") + parts.title + "</title>\n<style>\n";
  page += kPageStyle;
  page += parts.own_style;
  page += "</style>\n</head>\n<body>\n";
  page += parts.body;
  page += kSeasonDialog;
  page += std::string("<script type=\"application/json\" id=\"") + parts.data_id + "\">";
  page += ScriptSafe(parts.data);
  page += "</script>\n<script>\n";
  page += kPageScriptOpen;
  page += std::string("const D = ") + parts.data_expr + ";\n";
  page += kPageScriptCommon;
  page += parts.own_script;
  page += "</script>\n</body>\n</html>\n";
  return page;
}

std::string ReportPage(const Report_t& report) {
  PageParts_t parts;
  parts.title = "thistle-search report";
  parts.body = kReportPageBody;
  parts.data_id = "report-data";
  parts.data = ReportData(report);
  parts.data_expr = "JSON.parse(document.getElementById(\"report-data\").textContent)";
  parts.own_script = kReportPageScript;
  return AssemblePage(parts);
}

}  // namespace thistle
