#include "mpi/wire.h"

#include <string>

namespace {

Status Short(const char* what) {
  return Status::Error(std::string("malformed ") + what + " message");
}

uint64_t Signed(int64_t v) { return static_cast<uint64_t>(v); }
int32_t Int32(uint64_t w) { return static_cast<int32_t>(static_cast<int64_t>(w)); }

}  // namespace

void PutCursor(const Cursor_t& c, std::vector<uint64_t>* words) {
  for (int i = 0; i <= kParkingStep; ++i) {
    const GardenPlanStep_t& r = c.plan.step[i];
    // w and o are 0..5: a byte each is plenty.
    words->push_back(static_cast<uint64_t>(r.w & 0xff) | static_cast<uint64_t>(r.o & 0xff) << 8 |
                     static_cast<uint64_t>(r.s ? 1 : 0) << 16);
  }
  for (int k = 0; k < kMaxSearchLength; ++k) words->push_back(Signed(c.plan.pos[k]));
  words->push_back(Signed(c.stride));
  words->push_back(c.calls);
  words->push_back(c.done ? 1 : 0);
}

Status GetCursor(const std::vector<uint64_t>& words, size_t* at, Cursor_t* c) {
  if (words.size() < *at + kCursorWords) return Short("cursor");
  size_t i = *at;
  for (int s = 0; s <= kParkingStep; ++s) {
    const uint64_t w = words[i++];
    c->plan.step[s].w = static_cast<int32_t>(w & 0xff);
    c->plan.step[s].o = static_cast<int32_t>(w >> 8 & 0xff);
    c->plan.step[s].s = (w >> 16 & 1) != 0;
  }
  for (int k = 0; k < kMaxSearchLength; ++k) {
    const int32_t p = Int32(words[i++]);
    if (p < 0 || p > kParkingStep) return Short("cursor");
    c->plan.pos[k] = p;
  }
  c->stride = Int32(words[i++]);
  c->calls = words[i++];
  c->done = words[i++] != 0;
  *at = i;
  return Status::Ok();
}

std::vector<uint64_t> SpanMessage(const Span_t& span) {
  std::vector<uint64_t> w;
  w.reserve(4 + kCursorWords + KnownKeys::kWords + span.extra_known.size());
  w.push_back(static_cast<uint64_t>(MessageKind::kSpan));
  w.push_back(span.id);
  w.push_back(span.count);
  PutCursor(span.start, &w);
  for (int i = 0; i < KnownKeys::kWords; ++i) w.push_back(span.known.word(i));
  w.push_back(span.extra_known.size());
  for (int k : span.extra_known) w.push_back(static_cast<uint64_t>(k));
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
  if (words.size() < at + KnownKeys::kWords + 1) return Short("span");
  for (int i = 0; i < KnownKeys::kWords; ++i) span->known.set_word(i, words[at++]);
  const uint64_t extra = words[at++];
  if (words.size() != at + extra) return Short("span");
  span->extra_known.clear();
  for (uint64_t i = 0; i < extra; ++i) {
    const uint64_t k = words[at++];
    if (k >= kResultKeyCount) return Short("span");
    span->extra_known.push_back(static_cast<int>(k));
  }
  return Status::Ok();
}

std::vector<uint64_t> ResultMessage(const SpanResult_t& r) {
  std::vector<uint64_t> w;
  w.reserve(5 + kCursorWords);
  w.push_back(static_cast<uint64_t>(MessageKind::kResult));
  w.push_back(r.id);
  w.push_back(r.evaluated);
  w.push_back(r.has_candidate ? 1 : 0);
  w.push_back(Signed(r.candidate_key));
  w.push_back(r.ends_sequence ? 1 : 0);
  if (r.has_candidate) PutCursor(r.candidate, &w);
  if (r.ends_sequence) PutCursor(r.end, &w);
  return w;
}

Status ReadResultMessage(const std::vector<uint64_t>& words, SpanResult_t* r) {
  if (words.size() < 6 || words[0] != static_cast<uint64_t>(MessageKind::kResult)) {
    return Short("result");
  }
  r->id = words[1];
  r->evaluated = words[2];
  r->has_candidate = words[3] != 0;
  r->candidate_key = Int32(words[4]);
  r->ends_sequence = words[5] != 0;
  size_t at = 6;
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
  if (settings->length > kMaxSetupLength) return Short("settings");
  return Status::Ok();
}
