#include "mpi/wire.h"

#include <string>

namespace thistle {

namespace {

Status Short(const char* what) {
  return Status::Error(std::string("malformed ") + what + " message");
}

// Sign-extends, so the key -1 travels as 2^64 - 1 and Int32 turns it back into -1.
uint64_t Signed(int64_t v) { return static_cast<uint64_t>(v); }
int32_t Int32(uint64_t w) { return static_cast<int32_t>(static_cast<int64_t>(w)); }

}  // namespace

void PutCursor(const Cursor_t& c, std::vector<uint64_t>* words) {
  for (const CursorPart_t& part : kCursorParts) {
    for (int i = 0; i < part.items; ++i) {
      for (int n = 0; n < part.numbers; ++n) words->push_back(part.get(c, i, n));
    }
  }
}

// `*at` moves only on success, while `*c` keeps the parts set before a failure.
Status GetCursor(const std::vector<uint64_t>& words, size_t* at, Cursor_t* c) {
  size_t i = *at;
  for (const CursorPart_t& part : kCursorParts) {
    // Checked once per part, before its items are read, so `words[i++]` below stays in bounds.
    if (words.size() < i + static_cast<size_t>(part.items * part.numbers)) return Short("cursor");
    for (int item = 0; item < part.items; ++item) {
      for (int n = 0; n < part.numbers; ++n) {
        const uint64_t w = words[i++];
        if (w < part.least || w > part.most(item, n)) return Short("cursor");
        part.set(c, item, n, w);
      }
    }
  }
  *at = i;
  return Status::Ok();
}

std::vector<uint64_t> SpanMessage(const Span_t& span) {
  std::vector<uint64_t> w;
  // The 4 are the kind, id, count and number of pending keys.
  w.reserve(4 + CursorNumbers() + KnownKeys::kWords + span.keys.pending.size());
  w.push_back(static_cast<uint64_t>(MessageKind::kSpan));
  w.push_back(span.id);
  w.push_back(span.count);
  PutCursor(span.start, &w);
  for (int i = 0; i < KnownKeys::kWords; ++i) w.push_back(span.keys.known.word(i));
  w.push_back(span.keys.pending.size());
  for (int k : span.keys.pending) w.push_back(static_cast<uint64_t>(k));
  return w;
}

Status ReadSpanMessage(const std::vector<uint64_t>& words, Span_t* span) {
  if (words.size() < 3 || words[0] != static_cast<uint64_t>(MessageKind::kSpan)) {
    return Short("span");
  }
  span->id = words[1];
  span->count = words[2];
  size_t at = 3;
  Status status = GetCursor(words, &at, &span->start);
  if (!status.ok()) return status;
  // The extra 1 is the pending count, read right after the known words.
  if (words.size() < at + KnownKeys::kWords + 1) return Short("span");
  for (int i = 0; i < KnownKeys::kWords; ++i) span->keys.known.set_word(i, words[at++]);
  const uint64_t extra = words[at++];
  // Equality rejects both missing and trailing words. Since `at` is within the message here, a
  // huge `extra` cannot match by wrapping around.
  if (words.size() != at + extra) return Short("span");
  span->keys.pending.clear();
  for (uint64_t i = 0; i < extra; ++i) {
    const uint64_t k = words[at++];
    // Compared while still 64 bits wide, before the cast to int could drop high bits.
    if (k >= kResultKeyCount) return Short("span");
    span->keys.pending.push_back(static_cast<int>(k));
  }
  return Status::Ok();
}

std::vector<uint64_t> ResultMessage(const SpanResult_t& r) {
  std::vector<uint64_t> w;
  w.reserve(7 + 2 * CursorNumbers());
  w.push_back(static_cast<uint64_t>(MessageKind::kResult));
  w.push_back(r.id);
  w.push_back(r.evaluated);
  w.push_back(r.has_candidate ? 1 : 0);
  w.push_back(Signed(r.candidate_key));
  w.push_back(r.ends_sequence ? 1 : 0);
  w.push_back(r.busy_us);
  if (r.has_candidate) PutCursor(r.candidate, &w);
  if (r.ends_sequence) PutCursor(r.end, &w);
  return w;
}

Status ReadResultMessage(const std::vector<uint64_t>& words, SpanResult_t* r) {
  if (words.size() < 7 || words[0] != static_cast<uint64_t>(MessageKind::kResult)) {
    return Short("result");
  }
  r->id = words[1];
  r->evaluated = words[2];
  r->has_candidate = words[3] != 0;
  r->candidate_key = Int32(words[4]);
  r->ends_sequence = words[5] != 0;
  r->busy_us = words[6];
  size_t at = 7;
  if (r->has_candidate) {
    if (r->candidate_key < 0 || r->candidate_key >= kResultKeyCount) return Short("result");
    Status status = GetCursor(words, &at, &r->candidate);
    if (!status.ok()) return status;
  }
  if (r->ends_sequence) {
    Status status = GetCursor(words, &at, &r->end);
    if (!status.ok()) return status;
    if (!r->end.done) return Short("result");
  }
  if (at != words.size()) return Short("result");
  return Status::Ok();
}

std::vector<uint64_t> SettingsWords(const RunSettings_t& settings) {
  std::vector<uint64_t> w;
  w.reserve(kRuleCount + 2);
  for (int r = 0; r < kRuleCount; ++r) w.push_back(Signed(settings.voids[r]));
  w.push_back(Signed(settings.roughness));
  w.push_back(Signed(settings.length));
  return w;
}

Status ReadSettingsWords(const std::vector<uint64_t>& words, RunSettings_t* settings) {
  if (words.size() != static_cast<size_t>(kRuleCount) + 2) return Short("settings");
  for (int r = 0; r < kRuleCount; ++r) settings->voids[r] = Int32(words[r]);
  settings->roughness = Int32(words[kRuleCount]);
  settings->length = Int32(words[kRuleCount + 1]);
  // A length of 39 needs 40 sequence digits, which fills the position table `pos`.
  if (settings->length > kMaxSetupLength) return Short("settings");
  return Status::Ok();
}

}  // namespace thistle
