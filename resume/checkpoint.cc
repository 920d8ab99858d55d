#include "resume/checkpoint.h"

#include <cinttypes>
#include <cstdio>
#include <limits>

#include "base/message_text.h"
#include "model/thistle_state.h"
#include "plan/garden_steps.h"
#include "resume/checkpoint_check.h"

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

// The lines of a checkpoint, before its checksum line.
std::string Body(const Checkpoint_t& c) {
  const SearchState_t& st = c.state;
  std::string s;
  auto line = [&s](const char* key, const std::string& value) {
    s += key;
    s += ' ';
    s += value;
    s += '\n';
  };
  line(kCheckpointFormat, std::to_string(kCheckpointVersion));
  std::vector<std::string> parts;
  for (int32_t v : c.setup) parts.push_back(std::to_string(v));
  line("setup", Join(parts));
  line("setup-digest", Hex(SetupDigest(c.setup)));
  line("complete", st.complete() ? "1" : "0");
  line("pass", std::to_string(st.pass));
  parts.clear();
  for (const GardenPlanStep_t& r : st.cursor.plan.step) {
    parts.push_back(std::to_string(r.w) + "," + std::to_string(r.o) + "," + (r.s ? "1" : "0"));
  }
  line("record", Join(parts));
  parts.clear();
  for (int32_t p : st.cursor.plan.pos) parts.push_back(std::to_string(p));
  line("positions", Join(parts));
  line("cursor-done", st.cursor.done ? "1" : "0");
  line("stride", std::to_string(st.cursor.stride));
  line("advances", std::to_string(st.cursor.calls));
  parts.clear();
  for (int i = 0; i < KnownKeys::kWords; ++i) parts.push_back(Hex(st.known.word(i)));
  line("known", Join(parts));
  line("evaluations", std::to_string(st.evaluations));
  line("pass-evaluations", std::to_string(st.pass_evaluations));
  line("results", std::to_string(st.results));
  line("output", c.output_to_file ? "file" : "stdout");
  line("output-format", c.output_format);
  line("output-bytes", std::to_string(c.output_bytes));
  line("output-digest", Hex(c.output_digest));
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

bool ParseBody(Reader* r, Checkpoint_t* c) {
  std::string v;
  uint64_t n = 0;
  SearchState_t& st = c->state;

  if (!r->Line("setup", &v)) return false;
  c->setup.clear();
  for (const std::string& w : Reader::Words(v)) {
    int32_t x;
    if (!r->Signed32(w, &x)) return false;
    c->setup.push_back(x);
  }
  uint64_t digest = 0;
  if (!r->Line("setup-digest", &v) || !r->Hex64(v, &digest)) return false;
  if (!r->Check(digest == SetupDigest(c->setup), "the setup values do not match their digest")) {
    return false;
  }

  bool complete = false;
  if (!r->Line("complete", &v) || !r->Flag(v, &complete)) return false;
  if (!r->Line("pass", &v) || !r->Unsigned(v, SearchState_t::kDone, &n)) return false;
  st.pass = static_cast<int>(n);
  if (!r->Check(complete == st.complete(), "line complete does not agree with line pass")) {
    return false;
  }

  if (!r->Line("record", &v)) return false;
  const std::vector<std::string> records = Reader::Words(v);
  if (!r->Check(records.size() == kParkingStep + 1,
                "line record holds " + std::to_string(records.size()) + " records, not " +
                    std::to_string(kParkingStep + 1))) {
    return false;
  }
  for (int i = 0; i <= kParkingStep; ++i) {
    std::string spaced = records[i];
    for (char& ch : spaced) {
      if (ch == ',') ch = ' ';
    }
    const std::vector<std::string> fields = Reader::Words(spaced);
    if (fields.size() != 3) return r->Bad(records[i]);
    // Step 0 takes w and o 0..3 only; later steps 0..5.
    const uint64_t most = i == 0 ? 3 : 5;
    uint64_t w = 0, o = 0;
    bool s = false;
    if (!r->Unsigned(fields[0], most, &w) || !r->Unsigned(fields[1], most, &o) ||
        !r->Flag(fields[2], &s)) {
      return r->Bad(records[i]);
    }
    st.cursor.plan.step[i] = GardenPlanStep_t{static_cast<int32_t>(w), static_cast<int32_t>(o), s};
  }

  if (!r->Line("positions", &v)) return false;
  const std::vector<std::string> positions = Reader::Words(v);
  if (!r->Check(positions.size() == kMaxSearchLength,
                "line positions holds " + std::to_string(positions.size()) + " numbers, not " +
                    std::to_string(kMaxSearchLength))) {
    return false;
  }
  for (int k = 0; k < kMaxSearchLength; ++k) {
    if (!r->Unsigned(positions[k], kParkingStep, &n)) return false;
    st.cursor.plan.pos[k] = static_cast<int32_t>(n);
  }

  if (!r->Line("cursor-done", &v) || !r->Flag(v, &st.cursor.done)) return false;
  if (!r->Line("stride", &v) || !r->Unsigned(v, std::numeric_limits<int32_t>::max(), &n)) {
    return false;
  }
  if (!r->Check(n >= 1, "line stride holds 0")) return false;
  st.cursor.stride = static_cast<int32_t>(n);
  if (!r->Line("advances", &v) || !r->Unsigned(v, UINT64_MAX, &st.cursor.calls)) return false;

  if (!r->Line("known", &v)) return false;
  const std::vector<std::string> words = Reader::Words(v);
  if (!r->Check(words.size() == KnownKeys::kWords,
                "line known holds " + std::to_string(words.size()) + " words, not " +
                    std::to_string(KnownKeys::kWords))) {
    return false;
  }
  for (int i = 0; i < KnownKeys::kWords; ++i) {
    uint64_t word = 0;
    if (!r->Hex64(words[i], &word)) return false;
    // No key at or past kResultKeyCount.
    const int first_key = 64 * i;
    const int keys_here = kResultKeyCount - first_key;
    if (keys_here < 64 && (word >> keys_here) != 0) return r->Bad(words[i]);
    st.known.set_word(i, word);
  }

  if (!r->Line("evaluations", &v) || !r->Unsigned(v, UINT64_MAX, &st.evaluations)) return false;
  if (!r->Line("pass-evaluations", &v) || !r->Unsigned(v, st.evaluations, &st.pass_evaluations)) {
    return false;
  }
  if (!r->Line("results", &v) || !r->Unsigned(v, UINT64_MAX, &st.results)) return false;
  if (!r->Check(st.results == static_cast<uint64_t>(st.known.Count()),
                "line results does not agree with line known")) {
    return false;
  }

  if (!r->Line("output", &v)) return false;
  if (v != "file" && v != "stdout") return r->Bad(v);
  c->output_to_file = v == "file";
  if (!r->Line("output-format", &v)) return false;
  if (v.empty() || v.size() > 16 ||
      v.find_first_not_of("abcdefghijklmnopqrstuvwxyz") != std::string::npos) {
    return r->Bad(v);
  }
  c->output_format = v;
  if (!r->Line("output-bytes", &v) || !r->Unsigned(v, UINT64_MAX, &c->output_bytes)) return false;
  if (!r->Line("output-digest", &v) || !r->Hex64(v, &c->output_digest)) return false;
  return true;
}

}  // namespace

std::string FormatCheckpoint(const Checkpoint_t& checkpoint) {
  const std::string body = Body(checkpoint);
  return body + "checksum " + Hex(ExtendDigest(kDigestStart, body.data(), body.size())) + "\n";
}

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
