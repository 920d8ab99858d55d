// The report pages' fixed parts: their style and frame, and their scripts.
// The one-run page and the comparison page share the head, the style, the
// season dialog and the script that reads rows and draws charts. The pages
// are offline by design: their policy lets them load nothing.
#include "view/report_page_assets.h"

namespace thistle {

// AssemblePage writes the title and the style element straight after this text and closes the head
// itself, so the head must stay open here. The policy's default-src 'none' stops the page from
// fetching anything, and the two 'unsafe-inline' entries are what let its own style element, style
// attributes and scripts take effect. A script, font or image added by address would be blocked by
// the browser until the policy named its source. The raw strings use the delimiter "page", so
// quotes and the sequence )" may stand in the text, but a closing parenthesis followed by page"
// would end the string early.
const char kPageHeadStart[] = R"page(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'">
<meta name="viewport" content="width=device-width, initial-scale=1">
)page";

// Rule order and specificity matter here. "#results tr:hover td" outranks the plain .hi, .mid and
// .lo classes, so the three longer hover rules repeat their colours, or a hovered row would lose
// them. "#season[hidden]" is needed because display: flex on the id would otherwise beat the
// hidden attribute and leave the dialog showing. A box with overflow-x becomes the scroll
// container of its sticky heads, hence position: static in a wide table. The 160 by 54 pixel chart
// cell matches SW and SH in smallChart, which keeps the space of charts that are not drawn yet.
const char kPageStyle[] = R"page(:root {
  /* The three states of an output, dark to light so that they read in grey
     and for colour-blind readers too; each cell also shows its symbol. */
  --hi: #253494; --hi-text: #ffffff;
  --mid: #41b6c4; --mid-text: #000000;
  --lo: #ffffd9; --lo-text: #555555;
  --line: #c8c8c8;
  /* Kept by the script: the sticky bar's height where it sticks, for the
     table's heads to stick under, and the height of all that sticks, for a
     jump to land below it. */
  --bar: 0px; --stuck: 0px;
}
html { scroll-padding-top: var(--stuck); }
body { font: 14px/1.4 sans-serif; margin: 0 1.5em 2em; color: #111; background: #fff; }
h1 { font-size: 1.5em; margin: 0.6em 0 0.2em; }
h2 { font-size: 1.2em; margin: 1em 0 0.4em; }
header p { margin: 0.2em 0; }
/* A long file name breaks rather than widen the page. */
header { overflow-wrap: anywhere; }
dl#setup { display: flex; flex-wrap: wrap; gap: 0.3em 1.6em; margin: 0.4em 0; }
dl#setup div { display: flex; gap: 0.4em; }
dl#setup dt { color: #555; }
dl#setup dd { margin: 0; font-weight: bold; }
table { border-collapse: collapse; }
#passes td, #passes th { padding: 0.1em 0.8em 0.1em 0; text-align: left; }
#passes td.n { text-align: right; font-variant-numeric: tabular-nums; }
#overview { display: flex; flex-wrap: wrap; gap: 2em; align-items: flex-start; }
figure { margin: 0.5em 0; }
.note { max-width: 30em; font-size: 0.9em; color: #444; margin: 0.4em 0 0; }
figcaption { font-weight: bold; margin-bottom: 0.3em; }
#together td, #together th { width: 2.6em; height: 2em; text-align: center; border: 1px solid #fff; }
#together td { cursor: pointer; font-variant-numeric: tabular-nums; }
#together th { font-weight: bold; }
#controls { display: flex; flex-wrap: wrap; gap: 0.5em 1.2em; align-items: center; margin: 0.4em 0; position: sticky; top: 0; background: #fff; padding: 0.4em 0; z-index: 1; border-bottom: 1px solid var(--line); }
.filter { display: inline-flex; align-items: center; gap: 2px; }
.filter b { margin-right: 3px; }
button { font: inherit; cursor: pointer; }
.filter button { width: 1.9em; padding: 0.1em 0; border: 2px solid transparent; border-radius: 3px; font-weight: bold; }
.filter button.lo { border-color: #d0d0a8; }
.filter button[aria-pressed="true"] { border-color: #e66100; outline: 2px solid #000; }
#count { font-weight: bold; }
.hi { background: var(--hi); color: var(--hi-text); }
.mid { background: var(--mid); color: var(--mid-text); }
.lo { background: var(--lo); color: var(--lo-text); }
.key span { display: inline-block; padding: 0 0.5em; margin-right: 0.6em; border: 1px solid var(--line); }
/* A table wider than the window scrolls in its own box (the script marks it
   wide); there its heads cannot stick to the window. */
#results-box.wide { overflow-x: auto; }
#results th { position: sticky; top: var(--bar); background: #f2f2f2; padding: 0.2em 0.4em; border-bottom: 1px solid var(--line); text-align: left; white-space: nowrap; }
#results th.sortable { cursor: pointer; text-decoration: underline dotted; }
#results td { padding: 0.1em 0.4em; border-bottom: 1px solid #eee; white-space: nowrap; }
#results td.o { width: 1.6em; text-align: center; cursor: pointer; font-family: monospace; font-weight: bold; padding: 0; }
#results td.n { text-align: right; font-variant-numeric: tabular-nums; }
#results td.plan { font-family: monospace; white-space: pre-wrap; }
#results td.pass { white-space: normal; }
#results td.chart { padding: 1px 0.4em; cursor: zoom-in; width: 160px; height: 54px; }
#results tr:hover td { background-color: #f6f6f6; }
#results tr:hover td.hi { background-color: var(--hi); }
#results tr:hover td.mid { background-color: var(--mid); }
#results tr:hover td.lo { background-color: var(--lo); }
#results-box.wide #results th { position: static; }
svg.small { display: block; }
#season { position: fixed; inset: 0; background: rgba(0, 0, 0, 0.45); display: flex; align-items: center; justify-content: center; z-index: 2; }
#season[hidden] { display: none; }
#season .panel { box-sizing: border-box; min-width: 0; background: #fff; padding: 0.8em 1em 1em; max-width: 98vw; max-height: 98vh; overflow: auto; box-shadow: 0 4px 24px rgba(0, 0, 0, 0.4); }
#season .bar { display: flex; justify-content: space-between; align-items: center; gap: 1em; }
#season-levels { font-family: monospace; margin: 0.4em 0 0; }
/* The chart keeps its own size, so that its text stays readable: in a
   narrow window it scrolls inside the dialog. */
#season-chart { overflow-x: auto; }
#season svg { display: block; }
/* A phone: the filter bar would cover much of the screen, so it stays in
   its place. */
@media (max-width: 600px) {
  body { margin: 0 0.6em 1.5em; }
  #controls { position: static; }
  #season .panel { max-width: 100vw; padding: 0.5em; }
}
)page";

// The tables, filters and sort list start empty, and kReportPageScript fills them by id. Its $
// helper returns null for an id that is gone, so a renamed id stops the script at first use. The
// log box starts checked but hidden: drawDiscovery shows it only for JSON Lines data, and its
// first drawing there is on the log scale. The limits 80 and 22 in the prose are fixed text. They
// repeat STATE_TEXT and the dashed lines of both chart functions, so a changed limit has to be
// changed in all of these places.
const char kReportPageBody[] = R"page(<header>
<h1>thistle-search report</h1>
<p id="source"></p>
<dl id="setup"></dl>
<table id="passes"></table>
</header>
<section id="overview">
<figure><figcaption><span id="discovery-caption">Results found, by pass</span> <label id="log-box" hidden><input type="checkbox" id="log" checked> log scale</label></figcaption><div id="discovery"></div><p class="note" id="discovery-note"></p></figure>
<figure><figcaption>Outputs at 80 or more in the same result</figcaption><table id="together"></table>
<p class="note">Each cell counts the results with both outputs at 80 or more (the diagonal: with that output at 80 or more). Click a cell to show those results.</p></figure>
</section>
<section>
<h2>Results</h2>
<div id="controls">
<div id="filters"></div>
<label>Sort by <select id="sort"></select></label>
<button id="clear" type="button">Show all</button>
<span id="count"></span>
</div>
<p class="key"><span class="hi">+ 80 or more</span><span class="mid">~ above 22</span><span class="lo">- at most 22</span> Click a filter button or an output cell to show only the results with that output in that state; click a season to see it whole.</p>
<div id="results-box"><table id="results"><thead><tr id="heads"></tr></thead><tbody id="rows"></tbody></table></div>
</section>
)page";

// AssemblePage puts this after the body and before the scripts, so the elements exist when
// finishPage attaches its listeners. The outer element is both the grey backdrop and the flex box
// that centres the panel. A click counts as a click beside the panel only when its target is that
// outer element itself, so another full-size wrapper between the two would stop such clicks from
// closing the dialog. showSeason fills the title, chart and levels anew at each opening, and
// closeSeason only hides them, so the old content stays in place until the next season is shown.
const char kSeasonDialog[] =
    R"page(<div id="season" hidden><div class="panel" role="dialog" aria-modal="true" aria-label="Season">
<div class="bar"><strong id="season-title"></strong><button id="close" type="button">Close</button></div>
<div id="season-chart"></div>
<p id="season-levels"></p>
</div></div>
)page";

// The function opened here is not closed by the shared script: the page's own script must end with
// "})();", as kReportPageScript does, or the whole script fails to parse. AssemblePage writes the
// declaration of D right after this text, then the shared script, then the page's own, so all
// three share one scope and put no names on the global object. The "use strict" directive counts
// only while it stands before the first statement of the script, so nothing but blanks or comments
// may be written ahead of it.
const char kPageScriptOpen[] = "\"use strict\";\n(function () {\n";

// The first seven series must be the outputs, in the order of the pattern: output k has its state
// at index 2k + 1, so in "A~B+C-" k = 1 reads "+" at index 3. readRow undoes the run coding of
// Series: with death 4, grown is 5, and [[10,3],20] becomes 10, 10, 10, 20, 20, the last value
// being repeated up to the death step. markedAt staggers the markers: at spacing 1, output 2 is
// marked at steps 2, 9, 16, and at spacing 2 at 4, 18, 32. Coordinates are strings from toFixed,
// so a unary plus must precede any addition.
const char kPageScriptCommon[] = R"page(const STEPS = D.steps;
const OUTPUTS = D.series.slice(0, 7).map(s => s.name);
const STATE = {"+": "hi", "~": "mid", "-": "lo"};
const STATE_TEXT = {"+": "at 80 or more", "~": "above 22", "-": "at most 22"};
const JSONL = D.format === "jsonl";
const $ = id => document.getElementById(id);
const esc = t => String(t).replace(/[&<>"]/g, c => ({"&": "&amp;", "<": "&lt;", ">": "&gt;", "\"": "&quot;"})[c]);
const fmt = n => n.toLocaleString("en-US");
const num = v => Math.round(v * 100) / 100;

// 1. A row of the data, read by its columns' names, each series drawn on to
// the last grown step.
const readRow = (r, i) => {
  const {line, pass, pattern, plan, evaluation, death, series: levels} =
      Object.fromEntries(D.columns.map((name, k) => [name, r[k]]));
  const grown = death < 0 ? STEPS : death + 1;
  const series = levels.map(entries => {
    const all = [];
    for (const e of entries) {
      if (Array.isArray(e)) for (let n = 0; n < e[1]; ++n) all.push(e[0]);
      else all.push(e);
    }
    while (all.length < grown) all.push(all[all.length - 1]);
    return all;
  });
  const states = OUTPUTS.map((_, k) => pattern[2 * k + 1]);
  return {i, line, pass, pattern, plan, evaluation, death, grown, series, states,
          at80: states.filter(s => s === "+").length, tr: null};
};

// 3. Charts. Every series has a line style or marker of its own beside its
// colour, and every chart its key, as in the --svg chart. An output's
// markers sit on every (7 * spacing)th step, each output on its own steps.
const marker = (s, x, y, r) => `<path transform="translate(${x},${y}) scale(${r})" d="${s.marker}" fill="${s.color}" stroke="white" stroke-width="0.22"/>`;
const markedAt = (k, step, spacing) => step % (7 * spacing) === k * spacing;
const stroke = (s, width) => s.dashes ? `stroke="${s.color}" stroke-width="1.5" stroke-opacity="0.5" stroke-dasharray="${s.dashes}"`
                                      : `stroke="${s.color}" stroke-width="${width}"`;
function seriesLine(r, k, X, Y, width, radius, spacing) {
  const s = D.series[k];
  let svg = `<g class="series" data-level="${s.level}"><polyline fill="none" ${stroke(s, width)} points="${r.series[k].map((v, i) => X(i) + "," + Y(v)).join(" ")}"/>`;
  if (s.marker) r.series[k].forEach((v, i) => { if (markedAt(k, i, spacing)) svg += marker(s, X(i), Y(v), radius); });
  return svg + "</g>";
}
function keyEntry(k, x, y, length, width, radius, label) {
  const s = D.series[k];
  return `<g data-level="${s.level}"><line x1="${x}" y1="${y}" x2="${x + length}" y2="${y}" ${stroke(s, width)}/>` +
      (s.marker ? marker(s, x + length / 2, y, radius) : "") + `<text x="${x + length + 6}" y="${y + 4}">${esc(label)}</text></g>`;
}

// The small one: the seven outputs over the season, its key below.
const SW = 160, PH = 38, SH = 54;
function smallChart(r) {
  const x = s => (2 + s * (SW - 4) / (STEPS - 1)).toFixed(1);
  const y = v => (PH - 2 - v * (PH - 4) / D.chart.max).toFixed(1);
  let svg = `<svg class="small" width="${SW}" height="${SH}" viewBox="0 0 ${SW} ${SH}" font-family="sans-serif" font-size="11">` +
      `<rect width="${SW}" height="${PH}" fill="#fafafa"/>`;
  for (const t of [22, 80]) svg += `<line x1="0" x2="${SW}" y1="${y(t)}" y2="${y(t)}" stroke="#bbb" stroke-dasharray="3 2"/>`;
  if (r.death >= 0) svg += `<line x1="${x(r.death)}" x2="${x(r.death)}" y1="0" y2="${PH}" stroke="#cc0000"/>`;
  for (let k = 0; k < 7; ++k) svg += seriesLine(r, k, x, y, 1.3, 2.2, 2);
  svg += `<g class="key">`;
  for (let k = 0; k < 7; ++k) svg += keyEntry(k, 1 + k * SW / 7, SH - 7, 6, 1.3, 2.6, OUTPUTS[k]);
  return svg + "</g></svg>";
}

// The whole season, laid out as the program's --svg chart.
function fullChart(r) {
  const c = D.chart;
  const X = s => (c.left + s * (c.right - c.left) / (STEPS - 1)).toFixed(1);
  const Y = v => (c.bottom - v * (c.bottom - c.top) / c.max).toFixed(2);
  const title = esc(r.pattern + "   " + r.plan);
  let svg = `<svg xmlns="http://www.w3.org/2000/svg" width="${c.width}" height="${c.height}" viewBox="0 0 ${c.width} ${c.height}" font-family="sans-serif" font-size="12">` +
      `<title>${title}</title><rect x="0" y="0" width="${c.width}" height="${c.height}" fill="white"/>` +
      `<text x="${c.width / 2}" y="28" text-anchor="middle" font-family="monospace" font-size="15" font-weight="bold" style="white-space:pre">${title}</text>`;
  svg += `<g stroke="#dddddd" stroke-width="1">`;
  for (let v = 0; v <= 100; v += 20) svg += `<line x1="${c.left}" y1="${Y(v)}" x2="${c.right}" y2="${Y(v)}"/>`;
  for (let s = 0; s < STEPS; s += 5) svg += `<line x1="${X(s)}" y1="${c.top}" x2="${X(s)}" y2="${c.bottom}"/>`;
  svg += `</g><g fill="#444444">`;
  for (let v = 0; v <= 100; v += 20) svg += `<text x="${c.left - 6}" y="${+Y(v) + 4}" text-anchor="end">${v}</text>`;
  for (let s = 0; s < STEPS; s += 5) svg += `<text x="${X(s)}" y="${c.bottom + 18}" text-anchor="middle">${s}</text>`;
  const midY = (c.top + c.bottom) / 2;
  svg += `<text x="${(c.left + c.right) / 2}" y="${c.bottom + 40}" text-anchor="middle">step</text>` +
      `<text x="16" y="${midY}" text-anchor="middle" transform="rotate(-90 16 ${midY})">level after the tick</text></g>` +
      `<rect x="${c.left}" y="${c.top}" width="${c.right - c.left}" height="${c.bottom - c.top}" fill="none" stroke="#444444"/>`;
  for (const t of [22, 80]) {
    svg += `<line x1="${c.left}" y1="${Y(t)}" x2="${c.right}" y2="${Y(t)}" stroke="#222222" stroke-width="1" stroke-dasharray="10 4"/>` +
        `<text x="${c.right + 4}" y="${+Y(t) + 4}" fill="#222222">${t}</text>`;
  }
  for (const token of r.plan.split(/ +/)) {
    const step = parseInt(token.slice(1), 10);
    const lx = +X(step) + 2, ly = c.top - 8;
    svg += `<line x1="${X(step)}" y1="${c.top - 4}" x2="${X(step)}" y2="${c.bottom}" stroke="#999999" stroke-width="1"/>` +
        `<text x="${lx}" y="${ly}" transform="rotate(-50 ${lx} ${ly})" font-family="monospace" font-size="11">${esc(token)}</text>`;
  }
  if (r.death >= 0) {
    svg += `<line x1="${X(r.death)}" y1="${c.top}" x2="${X(r.death)}" y2="${c.bottom}" stroke="#cc0000" stroke-width="2"/>` +
        `<text x="${+X(r.death) + 4}" y="${c.bottom - 6}" fill="#cc0000" font-weight="bold">died</text>`;
  }
  // The controls first, so that the outputs lie on top.
  const order = D.series.map((s, k) => k).filter(k => !D.series[k].marker)
      .concat(D.series.map((s, k) => k).filter(k => D.series[k].marker));
  for (const k of order) svg += seriesLine(r, k, X, Y, 2, 4.5, 1);
  svg += `<g class="key">`;
  D.series.forEach((s, k) => { svg += keyEntry(k, c.right + 40, c.top + 10 + 20 * k, 24, 2, 4.5, s.name); });
  return svg + "</g></svg>";
}

// The season dialog: `title` over the full chart of `r`; closing gives the
// focus back to `from`, the cell the season was opened from.
let opener = null;
function showSeason(title, r, from) {
  $("season-title").textContent = title;
  $("season-chart").innerHTML = fullChart(r);
  $("season-levels").textContent = "at the end: " +
      OUTPUTS.map((n, k) => n + " " + r.series[k][r.grown - 1]).join("  ");
  opener = from;
  $("season").hidden = false;
  $("close").focus();
}
function closeSeason() {
  if ($("season").hidden) return;
  $("season").hidden = true;
  if (opener) opener.focus();
}

// Once a page's own part has drawn it: the dialog's keys and clicks, and
// the marks that the tests and the bench wait for.
function finishPage() {
  document.addEventListener("keydown", e => { if (e.key === "Escape") closeSeason(); });
  $("close").addEventListener("click", closeSeason);
  $("season").addEventListener("click", e => { if (e.target === $("season")) closeSeason(); });
  document.body.dataset.drawn = "true";
  performance.mark("report-drawn");
}

)page";

// drawTable sets each row's tr, which applyFilters and applySort need, so it runs before them.
// data-i indexes rows, so rows keeps its order and applySort sorts a copy, then moves the existing
// elements. The season cell must stay last in its row, because lastChild finds it for the small
// chart and for returning focus. For JSON Lines, the splice puts evaluation at sort index 2 and
// moves "at 80" from 2 to 3, hence SORTS.length - 1 in the heads. The log scale starts at 1, as
// log10(0) is minus infinity. With two results, the discovery curve's heights are y = 164, 93 and
// 22.
const char kReportPageScript[] = R"page(const rows = D.rows.map(readRow);

// 2. The header: where the results come from, the setup, the passes.
function drawHeader() {
  document.title = "thistle-search report: " + D.source;
  $("source").textContent = (D.source === "-" ? "standard input" : D.source) + ": " +
      (JSONL ? "JSON Lines" : "text") + ", " + fmt(D.lines) + " lines, " + fmt(rows.length) +
      " results";
  const voided = D.setup.voids.map((v, k) => v === 0 ? k + 2 : 0).filter(v => v > 0);
  const items = [["voided rules", voided.length ? voided.join(", ") : "none"],
                 ["roughness", D.setup.roughness], ["length", D.setup.length],
                 ["setup from", D.setup.from]];
  $("setup").innerHTML = items.map(([k, v]) => `<div><dt>${k}</dt><dd>${esc(v)}</dd></div>`).join("");
  let html = `<tr><th>pass</th><th>results</th>${JSONL ? "<th>evaluations to its last result</th>" : ""}<th></th></tr>`;
  D.passes.forEach((p, k) => {
    const mine = rows.filter(r => r.pass === k + 1);
    const last = mine.reduce((m, r) => Math.max(m, r.evaluation), 0);
    const note = p.begun ? "" : mine.length ? "(its header is not in the output)" : "(not in the output)";
    html += `<tr><td>${esc(p.name)}</td><td class="n">${fmt(mine.length)}</td>` +
        (JSONL ? `<td class="n">${mine.length ? fmt(last) : ""}</td>` : "") + `<td>${note}</td></tr>`;
  });
  $("passes").innerHTML = html;
}

function openSeason(r) {
  showSeason("line " + r.line + ", " + D.passes[r.pass - 1].name +
                 (r.evaluation ? ", evaluation " + fmt(r.evaluation) : "") +
                 (r.death >= 0 ? ", died after the tick of step " + r.death : ""),
             r, r.tr.lastChild);
}

// 4. Discovery: results found in each pass against the evaluations (JSON
// Lines) or the line number (text), so that bursts show as steep stretches.
function drawDiscovery() {
  const W = 300, H = 200, L = 44, R = 12, T = 22, B = 36;
  const by = JSONL ? "evaluation" : "line";
  $("discovery-caption").textContent = "Results found, by pass, against " +
      (JSONL ? "the evaluations of the pass" : "the line of the output");
  $("discovery-note").textContent = JSONL
      ? "Each step up is a result; steep stretches are bursts, flat ones the quiet stretches the search strides through."
      : "A text output counts no evaluations, so each result is one line on; the JSON Lines output (--format jsonl) shows where along the sequence the results come.";
  let html = "";
  // Evaluations span many decades: on a log scale the early bursts show too.
  $("log-box").hidden = !JSONL;
  const log = JSONL && $("log").checked;
  D.passes.forEach((p, k) => {
    const mine = rows.filter(r => r.pass === k + 1);
    const xs = mine.map(r => r[by]);
    const x0 = JSONL ? (log ? 1 : 0) : (xs.length ? xs[0] - 1 : 0);
    const x1 = Math.max(x0 + 1, ...xs);
    const n = Math.max(1, mine.length);
    const scale = log ? Math.log10 : v => v;
    const X = v => (L + (scale(v) - scale(x0)) * (W - L - R) / (scale(x1) - scale(x0))).toFixed(1);
    const Y = v => (H - B - v * (H - T - B) / n).toFixed(1);
    let svg = `<svg class="discovery" data-pass="${k + 1}" width="${W}" height="${H}" viewBox="0 0 ${W} ${H}" font-size="11" font-family="sans-serif">` +
        `<text x="${L}" y="14" font-weight="bold">${esc(p.name)}: ${fmt(mine.length)}</text>` +
        `<rect x="${L}" y="${T}" width="${W - L - R}" height="${H - T - B}" fill="none" stroke="#888"/>`;
    let pts = `${X(x0)},${Y(0)}`;
    mine.forEach((r, j) => { pts += ` ${X(r[by])},${Y(j)} ${X(r[by])},${Y(j + 1)}`; });
    if (mine.length) {
      pts += ` ${X(x1)},${Y(mine.length)}`;
      svg += `<polyline fill="none" stroke="${k ? "#e66100" : "#253494"}" stroke-width="1.5" points="${pts}"/>`;
    } else {
      svg += `<text x="${(L + W - R) / 2}" y="${(T + H - B) / 2}" text-anchor="middle" fill="#555">no results in this pass</text>`;
    }
    svg += `<text x="${L - 4}" y="${+Y(0) + 4}" text-anchor="end">0</text><text x="${L - 4}" y="${+Y(mine.length) + 4}" text-anchor="end">${fmt(mine.length)}</text>`;
    const short = v => v >= 1e9 ? (v / 1e9).toPrecision(3) + "G" : v >= 1e6 ? (v / 1e6).toPrecision(3) + "M" : v >= 1e4 ? (v / 1e3).toPrecision(3) + "k" : fmt(v);
    svg += `<text x="${L}" y="${H - B + 14}" text-anchor="start">${short(x0)}</text><text x="${W - R}" y="${H - B + 14}" text-anchor="end">${short(x1)}</text>` +
        `<text x="${(L + W - R) / 2}" y="${H - 6}" text-anchor="middle">${JSONL ? "evaluations" + (log ? " (log scale)" : "") : "line"}</text></svg>`;
    html += svg;
  });
  $("discovery").innerHTML = html;
}

// 5. How often two outputs reach 80 in the same result.
function drawTogether() {
  const count = OUTPUTS.map((_, a) => OUTPUTS.map((_, b) =>
      rows.filter(r => r.states[a] === "+" && r.states[b] === "+").length));
  const most = Math.max(1, ...count.map(row => Math.max(...row)));
  let html = "<tr><th></th>" + OUTPUTS.map(n => `<th>${n}</th>`).join("") + "</tr>";
  OUTPUTS.forEach((n, a) => {
    html += `<tr><th>${n}</th>`;
    OUTPUTS.forEach((m, b) => {
      // Grey from white to black with the count, the figure in the contrasting shade.
      const shade = Math.round(255 - 225 * count[a][b] / most);
      const text = shade < 128 ? "#fff" : "#000";
      html += `<td data-a="${a}" data-b="${b}" title="${n} and ${m} at 80 or more: ${count[a][b]}" style="background:rgb(${shade},${shade},${shade});color:${text}">${count[a][b]}</td>`;
    });
    html += "</tr>";
  });
  $("together").innerHTML = html;
  $("together").addEventListener("click", e => {
    const td = e.target.closest("td");
    if (!td) return;
    filters.fill(null);
    filters[+td.dataset.a] = "+";
    filters[+td.dataset.b] = "+";
    applyFilters();
  });
}

// 6. The table, its filters and its sorting.
const filters = OUTPUTS.map(() => null);  // per output: "+", "~", "-" or null (any)
const SORTS = [["output order", (a, b) => a.i - b.i],
               ["pass", (a, b) => a.pass - b.pass || a.i - b.i],
               ["outputs at 80 (most first)", (a, b) => b.at80 - a.at80 || a.i - b.i]];
if (JSONL) SORTS.splice(2, 0, ["evaluation", (a, b) => a.pass - b.pass || a.evaluation - b.evaluation || a.i - b.i]);

function drawTable() {
  let heads = `<th class="sortable" data-sort="0">line</th><th class="sortable" data-sort="1">pass</th>` +
      OUTPUTS.map(n => `<th>${n}</th>`).join("") +
      `<th class="sortable" data-sort="${SORTS.length - 1}">at 80</th>` +
      (JSONL ? `<th class="sortable" data-sort="2">evaluation</th>` : "") + `<th>plan</th><th>season</th>`;
  $("heads").innerHTML = heads;
  let html = "";
  for (const r of rows) {
    html += `<tr data-i="${r.i}"><td class="n">${r.line}</td><td class="pass">${D.passes[r.pass - 1].name}</td>` +
        r.states.map((s, k) => `<td class="o ${STATE[s]}" data-k="${k}" title="${OUTPUTS[k]} ${STATE_TEXT[s]}: ${num(r.series[k][r.grown - 1])}">${s}</td>`).join("") +
        `<td class="n">${r.at80}</td>` + (JSONL ? `<td class="n">${fmt(r.evaluation)}</td>` : "") +
        `<td class="plan">${esc(r.plan)}</td><td class="chart" tabindex="0" title="the whole season"></td></tr>`;
  }
  const body = $("rows");
  body.innerHTML = html;
  // The small charts are drawn as their rows come near the window, so that
  // a table of thousands of results shows at once. The rows are watched,
  // not the chart cells: in a narrow window those lie outside the table's
  // scroll box until it is scrolled sideways.
  const near = new IntersectionObserver(entries => {
    for (const e of entries) {
      if (!e.isIntersecting) continue;
      e.target.lastChild.innerHTML = smallChart(rows[+e.target.dataset.i]);
      near.unobserve(e.target);
    }
  }, {rootMargin: "1500px 0px"});
  for (const tr of body.children) {
    rows[+tr.dataset.i].tr = tr;
    near.observe(tr);
  }
  body.addEventListener("click", e => {
    const td = e.target.closest("td");
    if (!td) return;
    const r = rows[+td.parentNode.dataset.i];
    if (td.classList.contains("o")) {
      const k = +td.dataset.k;
      filters[k] = filters[k] === r.states[k] ? null : r.states[k];
      applyFilters();
    } else if (td.classList.contains("chart")) {
      openSeason(r);
    }
  });
  body.addEventListener("keydown", e => {
    const td = e.target.closest("td.chart");
    if (td && (e.key === "Enter" || e.key === " ")) {
      e.preventDefault();
      openSeason(rows[+td.parentNode.dataset.i]);
    }
  });
  $("heads").addEventListener("click", e => {
    const th = e.target.closest("th.sortable");
    if (th) { $("sort").value = th.dataset.sort; applySort(); }
  });
  $("sort").innerHTML = SORTS.map(([name], k) => `<option value="${k}">${name}</option>`).join("");
  $("sort").addEventListener("change", applySort);
}

function drawFilters() {
  $("filters").innerHTML = OUTPUTS.map((n, k) => `<span class="filter" role="group" aria-label="${n}"><b>${n}</b>` +
      ["+", "~", "-"].map(s => `<button type="button" class="${STATE[s]}" data-k="${k}" data-s="${s}" aria-pressed="false" title="${n} ${STATE_TEXT[s]}">${s}</button>`).join("") +
      "</span>").join(" ");
  $("filters").addEventListener("click", e => {
    const b = e.target.closest("button");
    if (!b) return;
    const k = +b.dataset.k;
    filters[k] = filters[k] === b.dataset.s ? null : b.dataset.s;
    applyFilters();
  });
  $("clear").addEventListener("click", () => { filters.fill(null); applyFilters(); });
}

function applyFilters() {
  let shown = 0;
  for (const r of rows) {
    const keep = filters.every((f, k) => f === null || r.states[k] === f);
    r.tr.hidden = !keep;
    if (keep) ++shown;
  }
  for (const b of $("filters").querySelectorAll("button")) {
    b.setAttribute("aria-pressed", String(filters[+b.dataset.k] === b.dataset.s));
  }
  const said = filters.map((f, k) => f === null ? "" : OUTPUTS[k] + " " + STATE_TEXT[f]).filter(Boolean);
  $("count").textContent = `${fmt(shown)} of ${fmt(rows.length)} results shown` +
      (said.length ? ": " + said.join(", ") : "");
  $("count").dataset.shown = shown;
}

function applySort() {
  const compare = SORTS[+$("sort").value][1];
  const body = $("rows");
  for (const r of rows.slice().sort(compare)) body.appendChild(r.tr);
}

// 7. The layout the window leaves: whether the table needs its own scroll
// box (its heads then cannot stick), and the heights of what sticks.
function fitLayout() {
  const bar = $("controls"), box = $("results-box");
  box.classList.toggle("wide", $("results").offsetWidth > box.clientWidth);
  const sticks = el => getComputedStyle(el).position === "sticky";
  const barHeight = sticks(bar) ? bar.offsetHeight : 0;
  const head = $("heads").firstChild;
  const headHeight = head && sticks(head) ? $("heads").offsetHeight : 0;
  document.documentElement.style.setProperty("--bar", barHeight + "px");
  document.documentElement.style.setProperty("--stuck", barHeight + headHeight + "px");
}

drawHeader();
drawDiscovery();
$("log").addEventListener("change", drawDiscovery);
drawTogether();
drawFilters();
drawTable();
applyFilters();
// The observer's first call comes after the first layout and before the
// first paint: calling it here would only force that layout early.
const fit = new ResizeObserver(fitLayout);
for (const id of ["controls", "results-box", "results"]) fit.observe($(id));
finishPage();
})();
)page";

}  // namespace thistle
