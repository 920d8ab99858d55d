#ifndef THISTLE_MPI_WIRE_H_
#define THISTLE_MPI_WIRE_H_

#include <cstdint>
#include <vector>

#include "base/status.h"
#include "mpi/span_evaluator.h"
#include "search/cursor.h"
#include "search/settings.h"

namespace thistle {

// The messages of the distributed search, as words. The first word of each
// is its kind.
enum class MessageKind : uint64_t {
  kHello = 1,  // worker -> 0: [threads]
  kPass,       // 0 -> worker: [pass]: drop every span, start the pass
  kSpan,       // 0 -> worker: a span to evaluate
  kCancel,     // 0 -> worker: [span id]
  kResult,     // worker -> 0: a span's result
  kStop,       // 0 -> worker: [exit status]: the run is over
  kAlive,      // worker -> 0: []: a heartbeat (see mpi/rank_watch.h)
};

// A cursor on the wire: a word for each number of its parts (kCursorParts),
// in their order.
void PutCursor(const Cursor_t& c, std::vector<uint64_t>* words);
// Reads a cursor at `*at`, moving it on; fails on a short message or a
// number out of its part's range.
Status GetCursor(const std::vector<uint64_t>& words, size_t* at, Cursor_t* c);

std::vector<uint64_t> SpanMessage(const Span_t& span);
Status ReadSpanMessage(const std::vector<uint64_t>& words, Span_t* span);

std::vector<uint64_t> ResultMessage(const SpanResult_t& result);
Status ReadResultMessage(const std::vector<uint64_t>& words, SpanResult_t* result);

// The run's settings as words, and back.
std::vector<uint64_t> SettingsWords(const RunSettings_t& settings);
Status ReadSettingsWords(const std::vector<uint64_t>& words, RunSettings_t* settings);

}  // namespace thistle

#endif  // THISTLE_MPI_WIRE_H_
