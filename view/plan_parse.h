#ifndef THISTLE_VIEW_PLAN_PARSE_H_
#define THISTLE_VIEW_PLAN_PARSE_H_

#include <string>

#include "base/status.h"
#include "plan/garden_steps.h"

namespace thistle {

// A plan as a user gives it to look at: a result line as the search prints
// it, or only its plan listing.
struct ShownPlan_t {
  int pass = 1;         // 1 "No Sun" or 2 "Sun High", from the sun level at t0
  Cgarden_steps plan;   // the steps; every digit parked
  std::string pattern;  // the level pattern given ("A~B+C-..."), "" when none was
};

// Reads `text`: an optional level pattern, then the listing of the acting
// steps ("t0:w2o3s33  t38:w4s99"), tokens separated by blanks. The listing
// must be as the search prints it: steps rising from t0, each 0..39 and
// listed once, counts 1..5, step 0 showing the sun level in force (0 for the
// "No Sun" pass; 99, or 33 after a toggle, for "Sun High") and a later `sL`
// the level its toggle leads to. Fails naming the offending token.
Status ParseShownPlan(const std::string& text, ShownPlan_t* out);

}  // namespace thistle

#endif  // THISTLE_VIEW_PLAN_PARSE_H_
