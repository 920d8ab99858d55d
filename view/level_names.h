#ifndef THISTLE_VIEW_LEVEL_NAMES_H_
#define THISTLE_VIEW_LEVEL_NAMES_H_

#include "model/tick_rules.h"

namespace thistle {

// Names of the twelve levels as the views show them, in Level_t order.
inline constexpr const char* kLevelNames[kLevelCount] = {"feed0", "feed1", "w", "o", "sun", "A",
                                                         "B",     "C",     "F", "N", "P",   "T"};

}  // namespace thistle

#endif  // THISTLE_VIEW_LEVEL_NAMES_H_
