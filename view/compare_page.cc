/*
 * Builds the page that compares several runs. ComparePage joins the ReportData of each run and the
 * object from CompareData into one JSON text, then hands it to AssemblePage with the style, body
 * and script held here as raw strings. In the browser the script parses that text into C and
 * builds RUNS, pairing each run's rows with its name and partial value by position, so index k
 * must mean the same run in every per-run list. It then draws the header, the discovery charts and
 * the key table, and applies the filter last, because applyFilter hides the table rows that
 * drawTable stores in keyRows. Helpers such as readRow, showSeason and D come from the shared
 * script, which has to run first.
 */
#include "view/compare_page.h"

#include <nlohmann/json.hpp>

#include "view/report_page_assets.h"

namespace thistle {

namespace {

using Json = nlohmann::ordered_json;

// The comparison's own style, after the one-run page's.
const char kCompareStyle[] = R"page(#setups-box, #keys-box { overflow-x: auto; max-width: 100%; }
#setups td, #setups th { padding: 0.15em 0.7em 0.15em 0; text-align: left; white-space: nowrap; border-bottom: 1px solid #eee; }
#setups th.differs, #setups td.differs { font-weight: bold; }
#setups th.differs::after { content: " \2260"; }
#setups td.name { white-space: normal; overflow-wrap: anywhere; min-width: 8em; }
#summary { font-weight: bold; }
.partial { color: #a00; }
#keys th { position: sticky; top: 0; background: #f2f2f2; padding: 0.2em 0.3em; border-bottom: 1px solid var(--line); }
#keys td { text-align: center; font-family: monospace; font-weight: bold; width: 1.8em; height: 1.6em; padding: 0; border: 1px solid #fff; }
#keys td.k { font-weight: normal; text-align: right; padding-right: 0.4em; width: auto; }
#controls { position: static; }
#keys td.has, .key .has { background: var(--hi); color: var(--hi-text); cursor: pointer; }
#keys td.diff, .key .diff { background: var(--mid); color: var(--mid-text); cursor: pointer; }
#keys td.none, .key .none { background: var(--lo); color: var(--lo-text); }
#discovery { display: flex; flex-wrap: wrap; gap: 1em 2em; }
#discovery svg { display: block; max-width: 100%; height: auto; }
)page";

// The elements start empty and the script fills them by id (summary, setups, discovery, filter,
// count, heads, rows), so an id changed here must change in kCompareScript and kCompareStyle too.
// The classes has, diff and none in the legend are the ones drawTable gives its cells, which keeps
// legend and table in the same colours.
const char kCompareBody[] = R"page(<header>
<h1>thistle-search comparison</h1>
<p id="summary"></p>
<div id="setups-box"><table id="setups"></table></div>
</header>
<section>
<h2>Results found, by pass</h2>
<div id="discovery"></div>
<p class="note" id="discovery-note"></p>
</section>
<section>
<h2>Result keys by run</h2>
<div id="controls">
<label>Show <select id="filter"></select></label>
<span id="count"></span>
</div>
<p class="key"><span class="has">+ found</span><span class="diff">&ne; found, unlike another run's</span><span class="none">&middot; not found</span> Click a found key to see that run's season of it.</p>
<div id="keys-box"><table id="keys"><thead><tr id="heads"></tr></thead><tbody id="rows"></tbody></table></div>
</section>
)page";

// Everything the page draws, after the shared part has read the rows.
const char kCompareScript[] =
    R"page(const C = JSON.parse(document.getElementById("compare-data").textContent);
const N = C.runs.length;
const RUNS = C.runs.map((run, k) => ({k, name: C.names[k], partial: C.partial[k], data: run,
                                      rows: run.rows.map(readRow)}));
const runName = k => "run " + (k + 1);

// 1. The summary and the setups side by side, the settings that differ marked.
function drawHeader() {
  document.title = "thistle-search comparison of " + N + " runs";
  // Only the runs with keys of their own: in a sweep most have none.
  const own = C.only.map((n, k) => n ? `${runName(k)}: ${fmt(n)}` : "").filter(Boolean);
  const only = own.length === 0 ? "none only in one run"
      : "only in " + own.join(", ") + (own.length < N ? " (none only in the others)" : "");
  const partial = RUNS.filter(r => r.partial).map(r => runName(r.k));
  $("summary").textContent = `${N} runs ${C.same ? "the same" : "differ"}: ${only}, ${fmt(C.all)} in all, ` +
      `${fmt(C.some)} in some, ${fmt(C.differ)} differ` +
      (partial.length ? `; partial (maybe cut short): ${partial.join(", ")}` : "") +
      C.sameSetup.map(g => `; same setup: runs ${g.join(", ")}`).join("");
  const differs = new Set(C.settings.map(s => s.name));
  const voidsDiffer = C.settings.some(s => s.name.startsWith("rule"));
  const cols = [["run", () => "", false], ["file", r => r.name, false],
                ["voided rules", r => { const v = r.data.setup.voids.map((x, i) => x === 0 ? i + 2 : 0).filter(Boolean);
                                        return v.length ? v.join(", ") : "none"; }, voidsDiffer],
                ["roughness", r => r.data.setup.roughness, differs.has("roughness")],
                ["length", r => r.data.setup.length, differs.has("length")],
                ["results", r => fmt(r.rows.length), false],
                ["format", r => r.data.format === "jsonl" ? "JSON Lines" : "text", false],
                ["", r => r.partial ? "partial: " + r.partial : "", false]];
  let html = "<tr>" + cols.map(([h, , d]) => `<th${d ? ' class="differs"' : ""}>${esc(h)}</th>`).join("") + "</tr>";
  for (const r of RUNS) {
    html += "<tr>" + cols.map(([h, f, d], i) => i === 0 ? `<td>${r.k + 1}</td>`
        : `<td class="${i === 1 ? "name" : ""}${d ? " differs" : ""}${i === 7 ? " partial" : ""}">${esc(f(r))}</td>`).join("") + "</tr>";
  }
  $("setups").innerHTML = html;
}

// 2. Discovery: every run on one axis per pass, each with a line style and
// a label of its own beside its colour, and a key.
const COLORS = ["#253494", "#e66100", "#1b7837", "#762a83", "#b2182b", "#35978f", "#8c510a", "#4d4d4d"];
const DASHES = ["", "6 3", "2 2", "9 3 2 3"];
const styleOf = k => ({color: COLORS[k % COLORS.length], dashes: DASHES[Math.floor(k / COLORS.length) % DASHES.length]});
function drawDiscovery() {
  const JL = RUNS.every(r => r.data.format === "jsonl");
  const by = JL ? "evaluation" : "line";
  $("discovery-note").textContent = JL
      ? "Results found against the evaluations of the pass (log scale); each step up is a result."
      : "Results found against the line of each output (a text output counts no evaluations).";
  const W = 420, H = 240, L = 44, R = 60, T = 22, B = 36;
  let html = "";
  D.passes.forEach((p, pk) => {
    const mine = RUNS.map(r => r.rows.filter(x => x.pass === pk + 1));
    const xs = mine.flat().map(x => x[by]);
    const x0 = JL ? 1 : Math.max(0, Math.min(...xs, Infinity) - 1);
    const x1 = Math.max(x0 + 1, ...xs);
    const n = Math.max(1, ...mine.map(m => m.length));
    const scale = JL ? Math.log10 : v => v;
    const X = v => (L + (scale(Math.max(v, x0)) - scale(x0)) * (W - L - R) / (scale(x1) - scale(x0))).toFixed(1);
    const Y = v => (H - B - v * (H - T - B) / n).toFixed(1);
    let svg = `<svg class="discovery" data-pass="${pk + 1}" width="${W}" height="${H + 18 * Math.ceil(N / 4)}" viewBox="0 0 ${W} ${H + 18 * Math.ceil(N / 4)}" font-size="11" font-family="sans-serif">` +
        `<text x="${L}" y="14" font-weight="bold">${esc(p.name)}</text>` +
        `<rect x="${L}" y="${T}" width="${W - L - R}" height="${H - T - B}" fill="none" stroke="#888"/>`;
    mine.forEach((m, k) => {
      const s = styleOf(k);
      let pts = `${X(x0)},${Y(0)}`;
      m.forEach((x, j) => { pts += ` ${X(x[by])},${Y(j)} ${X(x[by])},${Y(j + 1)}`; });
      pts += ` ${X(x1)},${Y(m.length)}`;
      // Each line's run at its end, beside the key; with many runs the
      // labels would pile up, and the key and the title say it.
      svg += `<g class="run" data-run="${k + 1}"><title>${esc(runName(k) + ": " + fmt(m.length))}</title><polyline fill="none" stroke="${s.color}" stroke-width="1.6"${s.dashes ? ` stroke-dasharray="${s.dashes}"` : ""} points="${pts}"/>` +
          (N <= 8 ? `<text x="${W - R + 4}" y="${+Y(m.length) + 4}" fill="${s.color}">${k + 1}: ${fmt(m.length)}</text>` : "") + "</g>";
    });
    svg += `<text x="${L - 4}" y="${+Y(0) + 4}" text-anchor="end">0</text><text x="${L - 4}" y="${+Y(n) + 4}" text-anchor="end">${fmt(n)}</text>` +
        `<text x="${L}" y="${H - B + 14}">${fmt(x0)}</text><text x="${W - R}" y="${H - B + 14}" text-anchor="end">${fmt(x1)}</text>` +
        `<text x="${(L + W - R) / 2}" y="${H - 8}" text-anchor="middle">${JL ? "evaluations (log scale)" : "line"}</text><g class="key">`;
    RUNS.forEach((r, k) => {
      const s = styleOf(k), x = 8 + (k % 4) * 102, y = H + 4 + 18 * Math.floor(k / 4);
      svg += `<g data-run="${k + 1}"><line x1="${x}" y1="${y}" x2="${x + 24}" y2="${y}" stroke="${s.color}" stroke-width="1.6"${s.dashes ? ` stroke-dasharray="${s.dashes}"` : ""}/>` +
          `<text x="${x + 28}" y="${y + 4}">${esc(runName(k))}</text></g>`;
    });
    html += svg + "</g></svg>";
  });
  $("discovery").innerHTML = html;
}

// 3. The table of keys by run, and its filters.
const keyRows = C.keys.map(([key, at, differs]) => ({key, at, differs, runs: at.filter(i => i >= 0).length, tr: null}));
const FILTERS = [["every key", () => true]];
RUNS.forEach(r => FILTERS.push([`only in ${runName(r.k)}`, x => x.runs === 1 && x.at[r.k] >= 0]));
FILTERS.push(["in all runs", x => x.runs === N]);
if (N > 2) FILTERS.push(["in some runs", x => x.runs > 1 && x.runs < N]);
FILTERS.push(["differs", x => x.differs]);

function drawTable() {
  $("heads").innerHTML = "<th>key</th>" + RUNS.map(r => `<th title="${esc(r.name)}">${r.k + 1}</th>`).join("");
  let html = "";
  for (const x of keyRows) {
    html += `<tr data-key="${x.key}"><td class="k">${x.key}</td>` + x.at.map((i, k) => {
      if (i < 0) return `<td class="none" title="${runName(k)}: not found">&middot;</td>`;
      const row = RUNS[k].rows[i];
      return `<td class="${x.differs ? "diff" : "has"}" data-run="${k}" tabindex="0" title="${runName(k)}: ${esc(row.pattern + " " + row.plan)}">${x.differs ? "&ne;" : "+"}</td>`;
    }).join("") + "</tr>";
  }
  const body = $("rows");
  body.innerHTML = html;
  [...body.children].forEach((tr, j) => { keyRows[j].tr = tr; });
  const open = td => {
    if (!td || td.dataset.run === undefined) return;
    const k = +td.dataset.run;
    const x = keyRows.find(y => y.key === +td.parentNode.dataset.key);
    openSeason(k, RUNS[k].rows[x.at[k]], td);
  };
  body.addEventListener("click", e => open(e.target.closest("td")));
  body.addEventListener("keydown", e => {
    if (e.key === "Enter" || e.key === " ") { e.preventDefault(); open(e.target.closest("td")); }
  });
  $("filter").innerHTML = FILTERS.map(([name], i) => `<option value="${i}">${esc(name)}</option>`).join("");
  $("filter").addEventListener("change", applyFilter);
}

function applyFilter() {
  const keep = FILTERS[+$("filter").value][1];
  let shown = 0;
  for (const x of keyRows) {
    x.tr.hidden = !keep(x);
    if (!x.tr.hidden) ++shown;
  }
  $("count").textContent = `${fmt(shown)} of ${fmt(keyRows.length)} keys shown`;
  $("count").dataset.shown = shown;
}

// 4. A run's season of a key's plan, as the one-run page shows it.
function openSeason(k, r, td) {
  showSeason(runName(k) + " (" + RUNS[k].name + "), line " + r.line + ", " +
                 D.passes[r.pass - 1].name +
                 (r.death >= 0 ? ", died after the tick of step " + r.death : ""),
             r, td);
}

drawHeader();
drawDiscovery();
drawTable();
applyFilter();
finishPage();
})();
)page";

// The comparison's own data: the runs' names and whether each may be cut
// short, the settings that differ, the key sets' counts and each key's row
// in each run's rows (-1: not found).
Json CompareData(const std::vector<ComparedRun_t>& runs, const Comparison_t& c) {
  // Both lists follow the order of `runs`, since the script reads names[k] and partial[k] for the
  // run at position k. The script tests the partial value for truth and prints it after "partial:
  // ", so an empty reason shows the run as whole.
  Json names = Json::array(), partial = Json::array();
  for (const ComparedRun_t& r : runs) {
    names.push_back(r.name);
    partial.push_back(PartialReason(r.run));
  }
  Json settings = Json::array();
  // The script finds its columns by these names: "roughness" and "length" must match exactly, and
  // a name that starts with "rule" marks the voided rules column. A setting under another name
  // would mark no column in the setups table.
  for (const SettingDiff_t& s : c.settings) {
    settings.push_back(Json{{"name", s.name}, {"values", s.values}});
  }
  Json groups = Json::array();
  // Run indexes count from 0 but the page numbers runs from 1, and the script prints these numbers
  // as they are, so the 1 is added here. A group {0, 2} goes out as [1, 3] and reads "same setup:
  // runs 1, 3".
  for (const std::vector<int>& group : c.same_setup) {
    Json numbers = Json::array();
    for (int r : group) numbers.push_back(r + 1);
    groups.push_back(numbers);
  }
  Json keys = Json::array();
  // Each key is an array rather than an object, and the script unpacks it by position as key, rows
  // by run, differs; the order must stay. With three runs, rows of [4, -1, 0] mean row 4 of run 1,
  // nothing in run 2 and the first row of run 3: 0 is a found result and only a negative number is
  // absent. Such a key counts two runs and passes the filter "in some runs". The key must go out
  // as a number, because a click looks it up with a strict comparison against a number.
  for (const KeyRow_t& row : c.keys)
    keys.push_back(Json::array({row.key, row.result_of_run, row.differs}));
  // The script reads these members by name, so a rename must be made on both sides. None may be
  // called "runs": ComparePage merges this object with one that already has that member, and
  // JSON.parse keeps the last of two equal names. `only` holds one count per run, in run order.
  return Json{{"names", names},      {"partial", partial}, {"settings", settings},
              {"sameSetup", groups}, {"same", c.same()},   {"only", c.only},
              {"all", c.in_all},     {"some", c.in_some},  {"differ", c.differ},
              {"keys", keys}};
}

}  // namespace

// `runs` gives the names and partial reasons, `reports` the rows, and the two are matched by
// position alone. The row indexes in `comparison` point into the rows of the report at the same
// position, so reordering or filtering either list beforehand would open the wrong season. At
// least one report is needed, as the shared script takes its passes and chart from runs[0].
std::string ComparePage(const std::vector<ComparedRun_t>& runs,
                        const std::vector<Report_t>& reports, const Comparison_t& comparison) {
  // The runs' data as the one-run page has it, then the comparison's own,
  // in one object: {"runs": [...], "names": ...}.
  std::string data = "{\"runs\":[";
  // ReportData's text goes in unparsed, so each must be one complete JSON value. Two reports A and
  // B leave data as {"runs":[A,B with the array still open.
  for (size_t r = 0; r < reports.size(); ++r) {
    if (r > 0) data += ",";
    data += ReportData(reports[r]);
  }
  // An indent of -1 gives compact text on one line. The replace handler matters for run names,
  // which may hold bytes that are not valid UTF-8: the default handler would throw on them, while
  // this one writes the replacement character.
  const std::string own =
      CompareData(runs, comparison).dump(-1, ' ', false, Json::error_handler_t::replace);
  // Closes the array and continues the same object: dropping the first character of `own` removes
  // its opening brace, and its closing brace then ends the whole. {"runs":[A,B becomes
  // {"runs":[A,B],"names":[...],...}. The comma is right only because CompareData's object always
  // has members.
  data += "]," + own.substr(1);
  PageParts_t parts;
  parts.title = "thistle-search comparison";
  parts.own_style = kCompareStyle;
  parts.body = kCompareBody;
  // The same id is written out in data_expr below and in the first line of kCompareScript; all
  // three must agree, or the lookup finds no element and the script stops there.
  parts.data_id = "compare-data";
  parts.data = data;
  // The shared part reads rows and draws charts from one run's data; every
  // run's passes, columns and chart are the same.
  parts.data_expr = "JSON.parse(document.getElementById(\"compare-data\").textContent).runs[0]";
  // This script ends by closing and calling a function it does not open, so it only parses after
  // the shared part. In its charts each result adds two points at one x, heights j and j + 1,
  // which makes a step; the log axis starts at 1 because the logarithm of 0 is not finite. Line
  // styles go through eight colours before the dashes change: k = 9 takes colour 1 and dash
  // pattern 1, and styles repeat from k = 32.
  parts.own_script = kCompareScript;
  return AssemblePage(parts);
}

}  // namespace thistle
