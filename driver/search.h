#ifndef THISTLE_DRIVER_SEARCH_H_
#define THISTLE_DRIVER_SEARCH_H_

#include <cstdint>
#include <cstdio>

#include "driver/status.h"

// Number of sequence advances after the current evaluation.
extern int32_t g_skiprun;

// How plans are evaluated.
enum class Evaluator_t {
  kReference,  // every plan grown step by step through all 25 rules
  kFast,       // shortcuts that give the same levels to the bit
};

struct SearchOptions_t {
  Evaluator_t evaluator = Evaluator_t::kFast;
  int jobs = 1;  // threads evaluating plans; 1 runs everything on the caller
};

// Runs the whole search from the current settings: the "No Sun:" pass, then
// the "Sun High:" pass, writing headers and new results to `out`. Fails when
// the output cannot be written.
Status RunSearch(const SearchOptions_t& options, FILE* out);

#endif  // THISTLE_DRIVER_SEARCH_H_
