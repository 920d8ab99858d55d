#include "driver/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>

#include "plan/sun_levels.h"

namespace thistle {

namespace {

std::string Printf(const char* format, double value) {
  char buffer[64];
  snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

// A rate with three significant digits and a k/M/G/T suffix: "850", "12.3k".
std::string FormatRate(double rate) {
  static const char* const kSuffixes[] = {"", "k", "M", "G", "T"};
  int unit = 0;
  // Move up a unit before the value would print as 1000 of the smaller one.
  while (rate >= 999.5 && unit < 4) {
    rate /= 1000;
    ++unit;
  }
  const char* format = rate < 9.995 && unit > 0   ? "%.2f"
                       : rate < 99.95 && unit > 0 ? "%.1f"
                                                  : "%.0f";
  return Printf(format, rate) + kSuffixes[unit];
}

}  // namespace

const char* PassName(int pass) { return pass >= 1 && pass <= kPassCount ? Pass(pass).name : ""; }

std::string FormatShare(double share) {
  if (!(share > 0)) return "0.0%";
  if (share >= 1) return "100.0%";
  const double percent = share * 100;
  if (percent < 0.1) return Printf("%.2g", percent) + "%";
  const std::string text = Printf("%.1f", percent);
  // Only a finished pass shows 100.0%.
  return (text == "100.0" ? "99.9" : text) + "%";
}

std::string FormatDuration(double seconds) {
  if (!(seconds > 0)) seconds = 0;
  if (seconds < 100 * 3600.0) {
    const uint64_t s = static_cast<uint64_t>(seconds);
    char buffer[32];
    if (s < 3600) {
      snprintf(buffer, sizeof buffer, "%u:%02u", static_cast<unsigned>(s / 60),
               static_cast<unsigned>(s % 60));
    } else {
      snprintf(buffer, sizeof buffer, "%u:%02u:%02u", static_cast<unsigned>(s / 3600),
               static_cast<unsigned>(s / 60 % 60), static_cast<unsigned>(s % 60));
    }
    return buffer;
  }
  const double days = seconds / 86400;
  if (days < 1000) return Printf("%.0f days", days);
  return Printf("%.3g years", days / 365.25);
}

std::string FormatProgress(const SearchProgress_t& progress, uint64_t pass_evaluations,
                           double pass_seconds, double total_seconds) {
  if (progress.pass < 1 || progress.pass > 2) {
    return "starting, " + FormatDuration(total_seconds) + " elapsed";
  }
  const double share = PassShare(progress);
  std::string rate = "--";
  // Under a tenth of a second the count says more about the poll than the pace.
  if (pass_seconds >= 0.1) rate = FormatRate(static_cast<double>(pass_evaluations) / pass_seconds);
  std::string left = "--";
  if (share >= 1) {
    left = FormatDuration(0);
  } else if (share > 0 && pass_seconds >= 1) {
    // Plans cost about the same all along a pass: the rest takes as long per
    // share as what is behind. A tiny share of a long pass still gives a
    // finite double here (at most ~1e60 times the elapsed time).
    const double estimate = pass_seconds * (1 - share) / share;
    if (std::isfinite(estimate)) left = FormatDuration(estimate);
  }
  char head[32];
  snprintf(head, sizeof head, "pass %d/2 %s: ", progress.pass, PassName(progress.pass));
  return head + FormatShare(share) + ", " + rate + " plans/s, " + std::to_string(progress.results) +
         (progress.results == 1 ? " result, " : " results, ") + FormatDuration(total_seconds) +
         " elapsed, " + left + " left";
}

std::string DescribeStop(const SearchProgress_t& progress) {
  if (progress.pass < 1 || progress.pass > 2) return "interrupted before the search started";
  return "interrupted in pass " + std::to_string(progress.pass) + " (" + PassName(progress.pass) +
         ") at " + FormatShare(PassShare(progress)) + " of its plan sequence";
}

double MonotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

ProgressLine::ProgressLine(FILE* out, double start_seconds)
    : out_(out),
      start_(start_seconds),
      last_draw_(start_seconds),
      pass_start_(start_seconds),
      last_seen_(start_seconds) {}

void ProgressLine::Update(const SearchProgress_t& progress, double now_seconds) {
  if (progress.pass != pass_) {
    // The pass began right after the last look at the one before: counting
    // from there keeps its rate free of the earlier pass's plans.
    pass_ = progress.pass;
    pass_start_ = last_seen_;
    pass_start_evaluations_ = last_seen_evaluations_;
  }
  last_seen_ = now_seconds;
  last_seen_evaluations_ = progress.evaluations;
  if (PassShare(progress) >= 1) {
    // The pass is over: its header or the end of the run comes next on the
    // terminal, and must not land on the status line.
    Clear();
    return;
  }
  // The first redraw too waits kRedrawEvery: a search over by then leaves
  // no trace on the terminal.
  if (now_seconds - last_draw_ < kRedrawEvery) return;
  last_draw_ = now_seconds;
  Draw(FormatProgress(progress, progress.evaluations - pass_start_evaluations_,
                      now_seconds - pass_start_, now_seconds - start_));
}

void ProgressLine::Clear() {
  if (!shown_) return;
  fputs("\r\033[K", out_);
  fflush(out_);
  shown_ = false;
}

void ProgressLine::Draw(const std::string& text) {
  std::string line = "\r" + text;
  // A line wider than the terminal would wrap, and "\r" would then redraw
  // only its last row. Room is left for the "^C" that the terminal echoes
  // after it, so that clearing the row removes that too.
  struct winsize size;
  const int fd = fileno(out_);
  if (fd >= 0 && isatty(fd) && ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 3 &&
      text.size() > size.ws_col - 3u) {
    line.resize(size.ws_col - 2u);  // "\r" and ws_col - 3 characters
  }
  line += "\033[K";
  // One write per redraw, so that the line never shows half drawn.
  fwrite(line.data(), 1, line.size(), out_);
  fflush(out_);
  shown_ = true;
}

}  // namespace thistle
