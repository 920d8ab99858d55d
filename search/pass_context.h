#ifndef THISTLE_SEARCH_PASS_CONTEXT_H_
#define THISTLE_SEARCH_PASS_CONTEXT_H_

#include <cstdint>
#include <memory>

#include "fast/fast_season.h"
#include "fast/lead_table.h"
#include "plan/sun_levels.h"
#include "search/settings.h"

namespace thistle {

// What every fast evaluation of one pass reads: its settings and the fast
// evaluator's tables for them. The same value serves the serial pass, the
// chain's chunks on any executor and the spans of another process. Made by
// PassTables, which owns the tables; read by any number of threads (the
// lead table has rules of its own).
struct PassContext_t {
  const PassSettings_t* settings = nullptr;
  const FastSeason* season = nullptr;
  LeadTable* leads = nullptr;
  // Tells apart the tables one PassTables made: a memo that learnt from
  // one set holds nothing for another (its keys are the lead table's
  // numbers).
  uint64_t id = 0;
};

// The one owner of the passes' tables: made as a pass first needs them and
// dropped once every evaluation of it has stopped, since they are large.
// Belongs to one thread.
class PassTables {
 public:
  // The context of pass `settings.pass`, its tables made when it has none.
  // The same object until Drop of that pass; `settings` must outlive it.
  const PassContext_t& Of(const PassSettings_t& settings);
  // Frees the tables of pass `pass`.
  void Drop(int pass);

 private:
  PassContext_t contexts_[kPassCount + 1];
  std::unique_ptr<FastSeason> seasons_[kPassCount + 1];
  std::unique_ptr<LeadTable> leads_[kPassCount + 1];
  uint64_t made_ = 0;
};

}  // namespace thistle

#endif  // THISTLE_SEARCH_PASS_CONTEXT_H_
