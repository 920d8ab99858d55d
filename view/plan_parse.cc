#include "view/plan_parse.h"

#include <cstdint>
#include <vector>

#include "base/message_text.h"
#include "model/thistle_state.h"
#include "plan/sun_levels.h"

namespace thistle {

namespace {

constexpr int kMaxCount = 5;  // w and o actions a step may hold

std::vector<std::string> Tokens(const std::string& text) {
  std::vector<std::string> tokens;
  std::string token;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (!token.empty()) tokens.push_back(token);
      token.clear();
    } else {
      token += c;
    }
  }
  if (!token.empty()) tokens.push_back(token);
  return tokens;
}

// "A~B+C-F+N-P-T-": the seven output letters in order, each with its symbol.
bool IsPattern(const std::string& token) {
  if (token.size() != 2 * static_cast<size_t>(kOutputCount)) return false;
  for (int i = 0; i < kOutputCount; ++i) {
    const size_t at = 2 * static_cast<size_t>(i);
    const char symbol = token[at + 1];
    if (token[at] != kOutputLetters[i] || (symbol != '+' && symbol != '~' && symbol != '-')) {
      return false;
    }
  }
  return true;
}

// One listed step, "tSTEP:[wN][oN][sL]", as written; -1 for a part left out.
struct StepToken_t {
  int step = -1;
  int w = -1;
  int o = -1;
  int sun = -1;
};

// The largest number a token is read as: any more is outside every range,
// and told as written.
constexpr int kMostNumber = 9999;

// Reads a decimal number at text[*at]; false when there is none. Numbers
// above kMostNumber read as kMostNumber + 1.
bool ReadNumber(const std::string& text, size_t* at, int* value) {
  size_t i = *at;
  int v = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    if (v <= kMostNumber) v = v * 10 + (text[i] - '0');
    ++i;
  }
  if (i == *at) return false;
  *at = i;
  *value = v > kMostNumber ? kMostNumber + 1 : v;
  return true;
}

// A number as a message tells it: too large ones as "above 9999".
std::string NumberText(int v) {
  return v > kMostNumber ? "above " + std::to_string(kMostNumber) : std::to_string(v);
}

bool ReadStepToken(const std::string& text, StepToken_t* t) {
  size_t at = 0;
  if (text.empty() || text[0] != 't') return false;
  ++at;
  if (!ReadNumber(text, &at, &t->step) || at >= text.size() || text[at] != ':') return false;
  ++at;
  // The parts come in the listing's order: w, o, s.
  for (const char part : {'w', 'o', 's'}) {
    if (at < text.size() && text[at] == part) {
      ++at;
      int* value = part == 'w' ? &t->w : part == 'o' ? &t->o : &t->sun;
      if (!ReadNumber(text, &at, value)) return false;
    }
  }
  return at == text.size();
}

Status Bad(const std::string& token, const std::string& why) {
  return Status::Error("bad plan token '" + QuotedText(token) + "': " + why);
}

}  // namespace

Status ParseShownPlan(const std::string& text, ShownPlan_t* out) {
  *out = ShownPlan_t();
  const std::vector<std::string> tokens = Tokens(text);
  if (tokens.empty()) {
    return Status::Error(
        "empty plan (give a result line or its plan, e.g. 't0:w2o3s33  t38:w4s99')");
  }
  size_t i = 0;
  if (tokens[0][0] != 't') {
    if (!IsPattern(tokens[0])) {
      return Status::Error("bad level pattern '" + QuotedText(tokens[0]) +
                           "' (the letters A B C F N P T in order, each followed by +, ~ or -)");
    }
    out->pattern = tokens[0];
    i = 1;
  }
  if (i == tokens.size()) return Status::Error("no plan after the level pattern");

  // 1. Step 0 names the pass by its sun level.
  const PassSpec_t& sun = Pass(2);
  bool open = true;  // the sun as the listing's toggles leave it
  int last = -1;
  for (; i < tokens.size(); ++i) {
    const std::string& token = tokens[i];
    StepToken_t t;
    if (!ReadStepToken(token, &t)) {
      return Status::Error("unknown token '" + QuotedText(token) + "' (a plan lists tSTEP:wNoNsL)");
    }
    if (t.step >= kSeasonSteps) {
      return Bad(token, "step " + NumberText(t.step) + " is outside 0..39");
    }
    if (last < 0 && t.step != 0) return Bad(token, "the listing starts with step 0");
    if (t.step == last) return Bad(token, "step " + std::to_string(t.step) + " is listed twice");
    if (t.step < last) {
      return Bad(token,
                 "step " + std::to_string(t.step) + " comes after step " + std::to_string(last));
    }
    for (const int count : {t.w, t.o}) {
      if (count == 0 || count > kMaxCount) {
        return Bad(token, "an action count " + NumberText(count) + " is outside 1..5");
      }
    }
    GardenPlanStep_t& r = out->plan.step[t.step];
    r.w = t.w > 0 ? t.w : 0;
    r.o = t.o > 0 ? t.o : 0;

    // 2. Step 0 always shows the level in force; a later step shows one
    // only when it toggles, and then the level the toggle leads to.
    if (t.step == 0) {
      if (t.sun == Pass(1).open_level) {
        out->pass = 1;
      } else if (t.sun == sun.open_level || t.sun == sun.closed_level) {
        out->pass = 2;
        r.s = t.sun == sun.closed_level;
        open = !r.s;
      } else {
        return Bad(token, "step 0 shows the sun level: s" + std::to_string(Pass(1).open_level) +
                              " (No Sun), s" + std::to_string(sun.open_level) + " or s" +
                              std::to_string(sun.closed_level) + " (Sun High)");
      }
    } else if (t.sun >= 0) {
      open = !open;
      const PassSpec_t& p = Pass(out->pass);
      const int32_t leads_to = open ? p.open_level : p.closed_level;
      if (t.sun != leads_to) {
        return Bad(token, "a toggle here turns the sun to s" + std::to_string(leads_to));
      }
      r.s = true;
    } else if (t.w < 0 && t.o < 0) {
      return Bad(token, "a listed step holds an action");
    }
    last = t.step;
  }
  return Status::Ok();
}

}  // namespace thistle
