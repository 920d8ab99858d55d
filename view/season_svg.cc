/*
 * Draws one season as a self-contained SVG document, built as a string from pieces that SeasonSvg
 * joins. SVG paints later elements over earlier ones, so the order of the pieces is the order of
 * the layers: white canvas, grid and thresholds, action marks, series, key. X and Y turn steps and
 * levels into pixels for the pieces in the plot, and Stroke and Marker give a series the same look
 * in its line and in the key.
 */
#include "view/season_svg.h"

#include <cstdio>
#include <vector>

#include "model/tick_rules.h"
#include "view/level_names.h"
#include "view/result_formats.h"

namespace thistle {

namespace {

// The canvas and plot area (kSeasonChart) under short names.
constexpr double kWidth = kSeasonChart.width;
constexpr double kHeight = kSeasonChart.height;
constexpr double kLeft = kSeasonChart.left;
constexpr double kRight = kSeasonChart.right;
constexpr double kTop = kSeasonChart.top;
constexpr double kBottom = kSeasonChart.bottom;
constexpr double kMaxLevel = kSeasonChart.max_level;

// Step 0 falls on the left edge and the last step on the right one, hence the division by one less
// than the step count.
double X(int step) { return kLeft + step * (kRight - kLeft) / (kSeasonSteps - 1); }
double Y(double level) { return kBottom - level * (kBottom - kTop) / kMaxLevel; }

// Works character by character, so the ampersands it adds are not escaped again; text must pass
// through it just once.
std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Numbers arrive as doubles, so formats need %f forms even for steps and whole levels. snprintf
// cuts off what passes 159 characters, so text of open length, such as titles, tokens and marker
// outlines, is joined outside.
std::string Format(const char* format, double a, double b = 0, double c = 0, double d = 0) {
  char buffer[160];
  snprintf(buffer, sizeof buffer, format, a, b, c, d);
  return buffer;
}

// The stroke of a series, in its line and in the key.
std::string Stroke(const SeasonSeries_t& s) {
  // Begins with a blank so that it can follow a tag's other attributes directly.
  std::string stroke = std::string(" stroke=\"") + s.color + "\"";
  if (s.dashes == nullptr) return stroke + " stroke-width=\"2\"";
  return stroke + " stroke-width=\"1.5\" stroke-opacity=\"0.5\" stroke-dasharray=\"" + s.dashes +
         "\"";
}

// An output's marker centred on (x, y); a thin white edge keeps it apart
// from the lines it sits on.
std::string Marker(const SeasonSeries_t& s, double x, double y) {
  // The scale acts on the outline before the move, so x and y stay in pixels. It also widens the
  // edge: 0.22 times 4.5 is about 1 pixel.
  return Format("<path transform=\"translate(%.1f,%.2f) scale(4.5)\"", x, y) + " d=\"" + s.marker +
         "\" fill=\"" + s.color + "\" stroke=\"white\" stroke-width=\"0.22\"/>\n";
}

// The canvas, and the result line (without its trailing blanks) as the
// document's title and written above the plot.
std::string Frame(const std::string& title) {
  std::string svg =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"960\" height=\"560\" "
      "viewBox=\"0 0 960 560\" font-family=\"sans-serif\" font-size=\"12\">\n";
  // The title must come escaped. The svg element opened above stays open until SeasonSvg adds the
  // closing tag.
  svg += "<title>" + title + "</title>\n";
  svg += Format("<rect x=\"0\" y=\"0\" width=\"%.0f\" height=\"%.0f\" fill=\"white\"/>\n", kWidth,
                kHeight);
  svg +=
      "<text x=\"480\" y=\"28\" text-anchor=\"middle\" font-family=\"monospace\" "
      "font-size=\"15\" font-weight=\"bold\" xml:space=\"preserve\" "
      "style=\"white-space:pre\">" +
      title + "</text>\n";
  return svg;
}

// The grid, the axes with their labels, and the 22 and 80 thresholds.
std::string Axes() {
  std::string svg = "<g stroke=\"#dddddd\" stroke-width=\"1\">\n";
  for (int v = 0; v <= 100; v += 20) {
    svg += Format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>\n", kLeft, Y(v), kRight,
                  Y(v));
  }
  for (int s = 0; s < kSeasonSteps; s += 5) {
    svg += Format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>\n", X(s), kTop, X(s),
                  kBottom);
  }
  svg += "</g>\n<g fill=\"#444444\">\n";
  for (int v = 0; v <= 100; v += 20) {
    svg += Format("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">%.0f</text>\n", kLeft - 6,
                  Y(v) + 4, v);
  }
  for (int s = 0; s < kSeasonSteps; s += 5) {
    svg += Format("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%.0f</text>\n", X(s),
                  kBottom + 18, s);
  }
  svg += Format("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">step</text>\n",
                (kLeft + kRight) / 2, kBottom + 40);
  // Turned about its own anchor, so the label stays centred on the plot's height at y 310.
  svg += Format(
      "<text x=\"16\" y=\"%.1f\" text-anchor=\"middle\" "
      "transform=\"rotate(-90 16 %.1f)\">level after the tick</text>\n",
      (kTop + kBottom) / 2, (kTop + kBottom) / 2);
  svg += "</g>\n";
  svg += Format(
      "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"none\" "
      "stroke=\"#444444\"/>\n",
      kLeft, kTop, kRight - kLeft, kBottom - kTop);
  // Threshold labels stand right of the plot, since the left side holds the grid's labels.
  for (const float threshold : {kMiddleLevel, kMatchLevel}) {
    svg += Format(
        "<line class=\"threshold\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" "
        "stroke=\"#222222\" stroke-width=\"1\" stroke-dasharray=\"10 4\"/>\n",
        kLeft, Y(threshold), kRight, Y(threshold));
    svg += Format("<text x=\"%.1f\" y=\"%.1f\" fill=\"#222222\">%.0f</text>\n", kRight + 4,
                  Y(threshold) + 4, threshold);
  }
  return svg;
}

// The acting steps, each marked and labelled with its listing token, and
// the death step if the plant died.
std::string Actions(const SeasonTrace_t& trace) {
  std::string svg = "<g class=\"actions\">\n";
  for (const ListedStep_t& a : trace.plan.Listed(trace.settings.sun())) {
    svg += Format(
        "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#999999\" "
        "stroke-width=\"1\"/>\n",
        X(a.step), kTop - 4, X(a.step), kBottom);
    svg += Format(
        "<text x=\"%.1f\" y=\"%.1f\" transform=\"rotate(-50 %.1f %.1f)\" "
        "font-family=\"monospace\" font-size=\"11\">",
        X(a.step) + 2, kTop - 8, X(a.step) + 2, kTop - 8);
    svg += Escaped("t" + std::to_string(a.step) + ":" + a.Token()) + "</text>\n";
  }
  if (trace.death_step != kSurvived) {
    const double x = X(trace.death_step);
    svg += Format(
        "<line class=\"death\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" "
        "stroke=\"#cc0000\" stroke-width=\"2\"/>\n",
        x, kTop, x, kBottom);
    svg += Format("<text x=\"%.1f\" y=\"%.1f\" fill=\"#cc0000\" font-weight=\"bold\">died</text>\n",
                  x + 4, kBottom - 6);
  }
  return svg + "</g>\n";
}

// The series over the grown steps, the controls first so that the outputs
// lie on top; each output with its markers.
std::string SeriesLines(const SeasonTrace_t& trace) {
  // Holds indexes into kSeasonSeries, not the series themselves, because MarkerAt needs the
  // output's number. With the present table the order is 7, 8, 9, then 0 to 6.
  std::vector<int> order;
  for (int k = 0; k < kSeasonSeriesCount; ++k)
    if (kSeasonSeries[k].marker == nullptr) order.push_back(k);
  for (int k = 0; k < kSeasonSeriesCount; ++k)
    if (kSeasonSeries[k].marker != nullptr) order.push_back(k);
  std::string svg;
  for (const int k : order) {
    const SeasonSeries_t& s = kSeasonSeries[k];
    const auto at = [&](int i) { return Y(trace.after[i].*g_level_field[s.level]); };
    svg += std::string("<g class=\"series\" data-level=\"") + kLevelNames[s.level] + "\">\n";
    svg += "<polyline fill=\"none\"" + Stroke(s) + " points=\"";
    // Only grown steps have a state to read; with none, the point list is empty.
    for (int i = 0; i < trace.grown; ++i) {
      if (i > 0) svg += ' ';
      svg += Format("%.1f,%.2f", X(i), at(i));
    }
    svg += "\"/>\n";
    if (s.marker != nullptr) {
      // Markers follow the line so that they cover it. At spacing 1, output 2 is marked at steps
      // 2, 9, 16 and so on.
      for (int i = 0; i < trace.grown; ++i)
        if (MarkerAt(k, i, 1)) svg += Marker(s, X(i), at(i));
    }
    svg += "</g>\n";
  }
  return svg;
}

// The key: each series' line, with its marker, and its name.
std::string Key() {
  std::string svg = "<g class=\"key\">\n";
  double y = kTop + 10;
  for (const SeasonSeries_t& s : kSeasonSeries) {
    svg += std::string("<g data-level=\"") + kLevelNames[s.level] + "\">\n";
    svg += Format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"", kRight + 40, y,
                  kRight + 64, y);
    svg += Stroke(s) + "/>\n";
    // Midway along the sample line, which runs from 40 to 64 pixels right of the plot.
    if (s.marker != nullptr) svg += Marker(s, kRight + 52, y);
    svg += Format("<text x=\"%.1f\" y=\"%.1f\">", kRight + 70, y + 4) + s.legend +
           "</text>\n</g>\n";
    y += 20;
  }
  return svg + "</g>\n";
}

}  // namespace

std::string SeasonSvg(const SeasonTrace_t& trace) {
  // Escaped here once, since Frame puts the title into two elements as it is.
  const std::string title = Escaped(PatternText(trace.final_plant()) + "   " +
                                    ListingText(trace.plan, trace.settings.sun()));
  return Frame(title) + Axes() + Actions(trace) + SeriesLines(trace) + Key() + "</svg>\n";
}

}  // namespace thistle
