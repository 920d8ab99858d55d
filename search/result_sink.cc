/*
 * Writes pass headers and result lines to a stdio stream, whose error flag keeps a failed write
 * for later checks.
 */
#include "search/result_sink.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "model/season.h"
#include "plan/sun_levels.h"

void TextSink::BeginPass(int pass) {
  fprintf(out_, "%s:\n", Pass(pass).name);
  fflush(out_);
}

void TextSink::Result(const Cthistle_state& plant, const Cgarden_steps& plan, SunLevels_t sun,
                      const SearchState_t&) {
  PrintResultLine(plant, plan, sun, out_);
}

Status StreamSink::Flush() {
  // The flag still reports an earlier failed write when this fflush succeeds.
  if (fflush(out_) != 0 || ferror(out_)) {
    return Status::Error(std::string("cannot write results: ") + strerror(errno));
  }
  return Status::Ok();
}
