#ifndef THISTLE_SEARCH_SERIAL_PASS_H_
#define THISTLE_SEARCH_SERIAL_PASS_H_

#include "fast/season_memo.h"
#include "search/committer.h"
#include "search/pass_context.h"

namespace thistle {

// One pass evaluated plan by plan exactly as written down, on the globals
// (model/globals.h): stores the pass's settings and the cursor in them, then
// steps the plan in garden_steps by the stride in g_skiprun, growing
// thistle_state through the 25 rules with the switches and sun levels they
// hold. Goes on from the committer's state and leaves it (and the globals)
// where it stopped. Returns false when stopped early.
bool RunPassReference(Committer* committer);

// One pass with the fast season of `pass` (the committer's settings) and
// `memo` on the calling thread, from the committer's state to where it
// stops. Returns false when stopped early.
bool RunPassFast(Committer* committer, const PassContext_t& pass, SeasonMemo* memo);

}  // namespace thistle

#endif  // THISTLE_SEARCH_SERIAL_PASS_H_
