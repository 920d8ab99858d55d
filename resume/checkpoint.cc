#include "resume/checkpoint.h"

#include <cinttypes>
#include <cstdio>
#include <limits>

#include "base/message_text.h"
#include "model/thistle_state.h"
#include "plan/garden_steps.h"
#include "resume/checkpoint_check.h"
#include "search/cursor.h"

namespace thistle {

uint64_t ExtendDigest(uint64_t digest, const void* bytes, size_t size) {
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  for (size_t i = 0; i < size; ++i) {
    digest ^= p[i];
    digest *= 1099511628211ull;
  }
  return digest;
}

uint64_t SetupDigest(const std::vector<int32_t>& setup) {
  // Over the values as text, so that it does not depend on byte order.
  uint64_t digest = kDigestStart;
  for (int32_t v : setup) {
    const std::string text = std::to_string(v) + "\n";
    digest = ExtendDigest(digest, text.data(), text.size());
  }
  return digest;
}

namespace {

std::string Hex(uint64_t v) {
  char buf[17];
  snprintf(buf, sizeof buf, "%016" PRIx64, v);
  return buf;
}

std::string Join(const std::vector<std::string>& parts) {
  std::string s;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) s += ' ';
    s += parts[i];
  }
  return s;
}

// Reads the lines of a checkpoint in order, in their one spelling.
class Reader {
 public:
  Reader(const std::string& text, size_t end) : text_(text), end_(end) {}

  // The value of the next line, which must have `key`.
  bool Line(const char* key, std::string* value) {
    ++line_;
    if (at_ >= end_) return Fail(std::string("line ") + key + " is missing");
    const size_t nl = text_.find('\n', at_);
    const std::string line = text_.substr(at_, nl - at_);
    at_ = nl + 1;
    const size_t space = line.find(' ');
    const std::string found = line.substr(0, space);
    if (found != key) {
      return Fail("line " + std::to_string(line_) + " is '" + Clip(found) + "', not '" + key + "'");
    }
    if (space == std::string::npos) return Fail(std::string("line ") + key + " has no value");
    *value = line.substr(space + 1);
    key_ = key;
    return true;
  }

  // Splits a value at single spaces.
  static std::vector<std::string> Words(const std::string& value) {
    std::vector<std::string> words;
    size_t start = 0;
    while (true) {
      const size_t space = value.find(' ', start);
      words.push_back(value.substr(start, space - start));
      if (space == std::string::npos) break;
      start = space + 1;
    }
    return words;
  }

  bool Unsigned(const std::string& w, uint64_t most, uint64_t* v) {
    if (w.empty() || w.size() > 20 || (w.size() > 1 && w[0] == '0')) return Bad(w);
    uint64_t n = 0;
    for (char ch : w) {
      if (ch < '0' || ch > '9') return Bad(w);
      const uint64_t d = static_cast<uint64_t>(ch - '0');
      if (n > (std::numeric_limits<uint64_t>::max() - d) / 10) return Bad(w);
      n = n * 10 + d;
    }
    if (n > most) return Bad(w);
    *v = n;
    return true;
  }

  bool Signed32(const std::string& w, int32_t* v) {
    const bool negative = !w.empty() && w[0] == '-';
    uint64_t n = 0;
    const uint64_t most = negative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1;
    if (!Unsigned(negative ? w.substr(1) : w, most, &n)) return Bad(w);
    if (negative && n == 0) return Bad(w);  // "-0" is not how 0 is written
    *v = static_cast<int32_t>(negative ? -static_cast<int64_t>(n) : static_cast<int64_t>(n));
    return true;
  }

  bool Hex64(const std::string& w, uint64_t* v) {
    if (w.size() != 16) return Bad(w);
    uint64_t n = 0;
    for (char ch : w) {
      int d;
      if (ch >= '0' && ch <= '9') {
        d = ch - '0';
      } else if (ch >= 'a' && ch <= 'f') {
        d = ch - 'a' + 10;
      } else {
        return Bad(w);
      }
      n = n * 16 + static_cast<uint64_t>(d);
    }
    *v = n;
    return true;
  }

  bool Flag(const std::string& w, bool* v) {
    if (w != "0" && w != "1") return Bad(w);
    *v = w == "1";
    return true;
  }

  bool Fail(const std::string& message) {
    if (message_.empty()) message_ = message;
    return false;
  }
  bool Bad(const std::string& w) {
    return Fail("line " + key_ + " holds '" + Clip(w) + "', which is out of place or range");
  }
  // A check across lines.
  bool Check(bool ok, const std::string& message) { return ok || Fail(message); }

  const std::string& message() const { return message_; }

 private:
  static std::string Clip(const std::string& s) { return QuotedText(s); }

  const std::string& text_;
  const size_t end_;
  size_t at_ = 0;
  int line_ = 0;
  std::string key_;
  std::string message_;
};

// A checkpoint as it is read: the lines that follow from others are kept
// for the checks across lines.
struct Parsed_t {
  Checkpoint_t c;
  uint64_t setup_digest = 0;
  bool complete = false;
};

// One line of the checkpoint: its key, how its value is written and how it
// is read back (the line alone: checks across lines come after).
struct Field_t {
  const char* key;
  std::string (*write)(const Checkpoint_t& c);
  bool (*read)(Reader* r, const std::string& value, Parsed_t* p);
};

std::string Decimal(uint64_t v) { return std::to_string(v); }

// A part of the cursor (kCursorParts): an item's numbers joined by
// commas, the items by spaces.
template <int kPart>
std::string WriteCursorPart(const Checkpoint_t& c) {
  const CursorPart_t& part = kCursorParts[kPart];
  std::string s;
  for (int i = 0; i < part.items; ++i) {
    if (i > 0) s += ' ';
    for (int n = 0; n < part.numbers; ++n) {
      if (n > 0) s += ',';
      s += Decimal(part.get(c.state.cursor, i, n));
    }
  }
  return s;
}

template <int kPart>
bool ReadCursorPart(Reader* r, const std::string& value, Parsed_t* p) {
  const CursorPart_t& part = kCursorParts[kPart];
  const std::vector<std::string> items = Reader::Words(value);
  if (!r->Check(items.size() == static_cast<size_t>(part.items),
                std::string("line ") + part.key + " holds " + std::to_string(items.size()) +
                    " items, not " + std::to_string(part.items))) {
    return false;
  }
  for (int i = 0; i < part.items; ++i) {
    std::string spaced = items[i];
    for (char& ch : spaced) {
      if (ch == ',') ch = ' ';
    }
    const std::vector<std::string> numbers = Reader::Words(spaced);
    if (numbers.size() != static_cast<size_t>(part.numbers)) return r->Bad(items[i]);
    for (int n = 0; n < part.numbers; ++n) {
      uint64_t v = 0;
      if (!r->Unsigned(numbers[n], part.most(i, n), &v) || v < part.least) {
        return r->Bad(items[i]);
      }
      part.set(&p->c.state.cursor, i, n, v);
    }
  }
  return true;
}

// An unsigned count of the state or the output, any 64-bit value.
template <uint64_t SearchState_t::*kMember>
std::string WriteStateCount(const Checkpoint_t& c) {
  return Decimal(c.state.*kMember);
}
template <uint64_t SearchState_t::*kMember>
bool ReadStateCount(Reader* r, const std::string& v, Parsed_t* p) {
  return r->Unsigned(v, UINT64_MAX, &(p->c.state.*kMember));
}

const Field_t kFields[] = {
    // The setup's values, in file order, and their digest.
    {"setup",
     [](const Checkpoint_t& c) {
       std::vector<std::string> parts;
       for (int32_t v : c.setup) parts.push_back(std::to_string(v));
       return Join(parts);
     },
     [](Reader* r, const std::string& v, Parsed_t* p) {
       p->c.setup.clear();
       for (const std::string& w : Reader::Words(v)) {
         int32_t x;
         if (!r->Signed32(w, &x)) return false;
         p->c.setup.push_back(x);
       }
       return true;
     }},
    {"setup-digest", [](const Checkpoint_t& c) { return Hex(SetupDigest(c.setup)); },
     [](Reader* r, const std::string& v, Parsed_t* p) { return r->Hex64(v, &p->setup_digest); }},
    // 1 once both passes are over.
    {"complete", [](const Checkpoint_t& c) { return std::string(c.state.complete() ? "1" : "0"); },
     [](Reader* r, const std::string& v, Parsed_t* p) { return r->Flag(v, &p->complete); }},
    // 0 before the first header, 1, 2, 3 done.
    {"pass", [](const Checkpoint_t& c) { return Decimal(static_cast<uint64_t>(c.state.pass)); },
     [](Reader* r, const std::string& v, Parsed_t* p) {
       uint64_t n = 0;
       if (!r->Unsigned(v, SearchState_t::kDone, &n)) return false;
       p->c.state.pass = static_cast<int>(n);
       return true;
     }},
    // The cursor, part by part.
    {kCursorParts[0].key, WriteCursorPart<0>, ReadCursorPart<0>},
    {kCursorParts[1].key, WriteCursorPart<1>, ReadCursorPart<1>},
    {kCursorParts[2].key, WriteCursorPart<2>, ReadCursorPart<2>},
    {kCursorParts[3].key, WriteCursorPart<3>, ReadCursorPart<3>},
    {kCursorParts[4].key, WriteCursorPart<4>, ReadCursorPart<4>},
    // Reported result keys, 64 per word; no key at or past kResultKeyCount.
    {"known",
     [](const Checkpoint_t& c) {
       std::vector<std::string> parts;
       parts.reserve(KnownKeys::kWords);
       for (int i = 0; i < KnownKeys::kWords; ++i) parts.push_back(Hex(c.state.known.word(i)));
       return Join(parts);
     },
     [](Reader* r, const std::string& v, Parsed_t* p) {
       const std::vector<std::string> words = Reader::Words(v);
       if (!r->Check(words.size() == KnownKeys::kWords,
                     "line known holds " + std::to_string(words.size()) + " words, not " +
                         std::to_string(KnownKeys::kWords))) {
         return false;
       }
       for (int i = 0; i < KnownKeys::kWords; ++i) {
         uint64_t word = 0;
         if (!r->Hex64(words[i], &word)) return false;
         const int keys_here = kResultKeyCount - 64 * i;
         if (keys_here < 64 && (word >> keys_here) != 0) return r->Bad(words[i]);
         p->c.state.known.set_word(i, word);
       }
       return true;
     }},
    {"evaluations", WriteStateCount<&SearchState_t::evaluations>,
     ReadStateCount<&SearchState_t::evaluations>},
    {"pass-evaluations", WriteStateCount<&SearchState_t::pass_evaluations>,
     ReadStateCount<&SearchState_t::pass_evaluations>},
    // Result lines written.
    {"results", WriteStateCount<&SearchState_t::results>, ReadStateCount<&SearchState_t::results>},
    // "file" (--output) or "stdout".
    {"output",
     [](const Checkpoint_t& c) { return std::string(c.output_to_file ? "file" : "stdout"); },
     [](Reader* r, const std::string& v, Parsed_t* p) {
       if (v != "file" && v != "stdout") return r->Bad(v);
       p->c.output_to_file = v == "file";
       return true;
     }},
    // The output's format (--format): a lowercase word.
    {"output-format", [](const Checkpoint_t& c) { return c.output_format; },
     [](Reader* r, const std::string& v, Parsed_t* p) {
       if (v.empty() || v.size() > 16 ||
           v.find_first_not_of("abcdefghijklmnopqrstuvwxyz") != std::string::npos) {
         return r->Bad(v);
       }
       p->c.output_format = v;
       return true;
     }},
    // Output bytes the state covers, and their digest.
    {"output-bytes", [](const Checkpoint_t& c) { return Decimal(c.output_bytes); },
     [](Reader* r, const std::string& v, Parsed_t* p) {
       return r->Unsigned(v, UINT64_MAX, &p->c.output_bytes);
     }},
    {"output-digest", [](const Checkpoint_t& c) { return Hex(c.output_digest); },
     [](Reader* r, const std::string& v, Parsed_t* p) { return r->Hex64(v, &p->c.output_digest); }},
};

// The checks across lines, once every line is read.
bool CheckAcross(Reader* r, const Parsed_t& p) {
  const SearchState_t& st = p.c.state;
  return r->Check(p.setup_digest == SetupDigest(p.c.setup),
                  "the setup values do not match their digest") &&
         r->Check(p.complete == st.complete(), "line complete does not agree with line pass") &&
         r->Check(st.pass_evaluations <= st.evaluations,
                  "line pass-evaluations exceeds line evaluations") &&
         r->Check(st.results == static_cast<uint64_t>(st.known.Count()),
                  "line results does not agree with line known");
}

// The lines of a checkpoint, before its checksum line; line `line` of the
// table (if any) holds `value` in place of its own.
std::string Body(const Checkpoint_t& c, size_t line = SIZE_MAX, const std::string& value = "") {
  std::string s = std::string(kCheckpointFormat) + " " + std::to_string(kCheckpointVersion) + "\n";
  for (size_t i = 0; i < sizeof kFields / sizeof kFields[0]; ++i) {
    s += kFields[i].key;
    s += ' ';
    s += i == line ? value : kFields[i].write(c);
    s += '\n';
  }
  return s;
}

std::string Seal(const std::string& body) {
  return body + "checksum " + Hex(ExtendDigest(kDigestStart, body.data(), body.size())) + "\n";
}

bool ParseBody(Reader* r, Checkpoint_t* c) {
  Parsed_t p;
  std::string value;
  for (const Field_t& f : kFields) {
    if (!r->Line(f.key, &value) || !f.read(r, value, &p)) return false;
  }
  if (!CheckAcross(r, p)) return false;
  *c = p.c;
  return true;
}

}  // namespace

bool Checkpoint_t::operator==(const Checkpoint_t& o) const {
  // Every field is written in one spelling: two checkpoints are the same
  // when every line is.
  for (const Field_t& f : kFields) {
    if (f.write(*this) != f.write(o)) return false;
  }
  return true;
}

std::vector<std::string> CheckpointKeys() {
  std::vector<std::string> keys;
  for (const Field_t& f : kFields) keys.push_back(f.key);
  return keys;
}

std::string CheckpointWithLine(const Checkpoint_t& checkpoint, size_t line,
                               const std::string& value) {
  return Seal(Body(checkpoint, line, value));
}

std::string FormatCheckpoint(const Checkpoint_t& checkpoint) { return Seal(Body(checkpoint)); }

Status ParseCheckpoint(const std::string& text, Checkpoint_t* checkpoint,
                       CheckpointFault_t* fault) {
  *fault = CheckpointFault_t::kDamaged;
  if (text.empty()) return Status::Error("it is empty");

  // 1. The first line: the format and its version, read before anything
  //    else, since another version may be laid out otherwise.
  const size_t first_end = text.find('\n');
  const std::string first = text.substr(0, first_end);
  const std::string prefix = std::string(kCheckpointFormat) + " ";
  if (first.compare(0, prefix.size(), prefix) != 0) {
    return Status::Error(std::string("it does not start with '") + kCheckpointFormat + "'");
  }
  const std::string version = first.substr(prefix.size());
  if (version != std::to_string(kCheckpointVersion)) {
    bool digits = !version.empty() && version.size() < 10;
    for (char ch : version) digits = digits && ch >= '0' && ch <= '9';
    if (digits) {
      *fault = CheckpointFault_t::kOtherVersion;
      return Status::Error("it has format version " + version + "; this program reads version " +
                           std::to_string(kCheckpointVersion));
    }
    return Status::Error("its first line is malformed");
  }

  // 2. The checksum over every byte before the last line.
  if (text.back() != '\n') return Status::Error("it is truncated (no final line break)");
  const size_t last_start = text.rfind('\n', text.size() - 2) + 1;
  const std::string last = text.substr(last_start, text.size() - 1 - last_start);
  const std::string sum_key = "checksum ";
  if (last.compare(0, sum_key.size(), sum_key) != 0) {
    // A checksum line before the last one: something was added after it.
    if (text.rfind("\n" + sum_key, last_start) != std::string::npos) {
      return Status::Error("it has lines after its checksum line");
    }
    return Status::Error("it is truncated (no checksum line at its end)");
  }
  const std::string want = last.substr(sum_key.size());
  char got[17];
  snprintf(got, sizeof got, "%016" PRIx64, ExtendDigest(kDigestStart, text.data(), last_start));
  if (want != got) return Status::Error("its checksum does not match its contents");

  // 3. The lines between, in their order and spelling.
  Checkpoint_t c;
  Reader reader(text, last_start);
  std::string skip;
  reader.Line(kCheckpointFormat, &skip);
  if (!ParseBody(&reader, &c)) return Status::Error(reader.message());
  // 4. The state itself: one that no run of its setup can be in is as
  //    untrustworthy as a damaged one, whatever its checksum says.
  Status possible = CheckCheckpointState(c);
  if (!possible.ok()) return Status::Error("it holds an impossible state: " + possible.message());
  // Lines past output-digest, or anything else the lines above do not
  // spell out in one way, would not come back the same when written again.
  if (FormatCheckpoint(c) != text) return Status::Error("it is not written in its one spelling");
  *checkpoint = c;
  *fault = CheckpointFault_t::kNone;
  return Status::Ok();
}

}  // namespace thistle
