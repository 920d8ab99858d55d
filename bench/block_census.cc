// block_census: how far the seasons of a block of consecutive plans
// collapse onto few distinct states, against the evaluations the stride
// makes in such a block. A block that no plan of which can grow a result
// with a key not yet known could be jumped over by the stride arithmetic;
// proving that takes growing every distinct state the block's plans reach,
// so it pays only where those are fewer than the evaluations it saves.
//
//   block_census SETUP_FILE [EVERY]
//
// Two kinds of block, for each pass:
//  - level 1: step 0 and the first movable action's record free, every
//    later action fixed (Digit0Values * DigitValues plans). Its seasons meet
//    at the second later action in the distinct states before it, counted
//    here for every pair of steps of the first two later actions over all
//    records of step 0 and of the first (not the empty one);
//  - level 2: the second movable action's record free too (its step fixed,
//    the first action's step moving with it as the sequence moves it). Its
//    seasons meet at the third later action in the states that the level-1
//    states, with the second action's record applied, reach there; counted
//    for every EVERY-th such block along the sequence (default 8) whose
//    second and third actions are in the season at distinct steps.
// Every season is grown with the straightforward tick (Step40), so the
// counts do not depend on any shortcut of the fast season.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "driver/setup.h"
#include "model/thistle_state.h"
#include "plan/garden_steps.h"
#include "search/search.h"
#include "search/settings.h"

namespace thistle {

namespace {

// A plant's twelve levels, compared and hashed bit for bit.
struct State_t {
  Cthistle_state plant;
  bool operator==(const State_t& o) const {
    return memcmp(&plant.feed0, &o.plant.feed0, 12 * sizeof(float)) == 0;
  }
};
struct StateHash_t {
  size_t operator()(const State_t& s) const {
    uint32_t words[12];
    memcpy(words, &s.plant.feed0, sizeof words);
    uint64_t h = 0x9E3779B97F4A7C15ull;
    for (uint32_t w : words) {
      h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
      h ^= h >> 31;
    }
    return h;
  }
};
using StateSet_t = std::unordered_set<State_t, StateHash_t>;

GardenPlanStep_t Record(int v) { return GardenPlanStep_t{v % 6, v / 6 % 6, v >= 36}; }

// Grows `plant` from step `from` to step `to` (exclusive), with `act` at
// step `from`, under the pass's `season`; false when it dies on the way.
bool Grow(const SeasonSettings_t& season, Cthistle_state* plant, const GardenPlanStep_t& act,
          int from, int to) {
  for (int t = from; t < to; ++t) {
    if (t == from) plant->Update1(&act, season.sun());
    plant->Step40(season.voids);
    if (plant->isDead()) return false;
  }
  return true;
}

struct Spread_t {
  double mean;
  long median, p90, most;
};
Spread_t SpreadOf(std::vector<long> v) {
  std::sort(v.begin(), v.end());
  double sum = 0;
  for (long x : v) sum += static_cast<double>(x);
  return {sum / static_cast<double>(v.size()), v[v.size() / 2], v[v.size() * 9 / 10], v.back()};
}

void CensusPass(const RunSettings_t& run, int pass, int every) {
  const PassSettings_t settings(run, pass);
  const SeasonSettings_t& season = settings.season;
  const int zero_values = Digit0Values(settings.sun);
  const int values = DigitValues(settings.sun);
  const int64_t block1 = int64_t{zero_values} * values;
  const int64_t block2 = block1 * values;
  const int cap = std::max(run.roughness, 1);

  // 1. Level 1: the distinct states before the second later action, by
  //    the steps of the first two.
  std::vector<std::vector<State_t>> ends(kSeasonSteps * kSeasonSteps);
  std::vector<long> sizes;
  for (int second = 2; second < kSeasonSteps; ++second) {
    for (int first = 1; first < second; ++first) {
      StateSet_t set;
      for (int v0 = 0; v0 < zero_values; ++v0) {
        const GardenPlanStep_t zero{v0 % 4, v0 / 4 % 4, v0 >= 16};
        for (int v1 = 1; v1 < values; ++v1) {
          State_t s;
          s.plant.ResetWithSun(season.sun_open);
          if (Grow(season, &s.plant, zero, 0, first) &&
              Grow(season, &s.plant, Record(v1), first, second)) {
            set.insert(s);
          }
        }
      }
      ends[first * kSeasonSteps + second].assign(set.begin(), set.end());
      sizes.push_back(static_cast<long>(set.size()));
    }
  }
  const Spread_t one = SpreadOf(sizes);
  printf("pass %d level 1: %" PRId64 " plans a block, %" PRId64
         " evaluations a block at stride %d; distinct states at the second action, "
         "over %zu step pairs: mean %.0f, median %ld, 90th percentile %ld, most %ld\n",
         pass, block1, block1 / cap, cap, sizes.size(), one.mean, one.median, one.p90, one.most);

  // 2. Level 2, along the sequence: the distinct states at the third
  //    action of every `every`-th block.
  if (settings.digits < 4) return;
  Cgarden_steps plan;
  std::vector<long> distinct, runs;
  int64_t blocks = 0;
  for (bool done = false; !done; done = plan.NextSeqBy(block2, settings.sun, settings.digits)) {
    const int second = plan.pos[2], third = plan.pos[3];
    if (blocks++ % every != 0 || third >= kSeasonSteps || third <= second) continue;
    StateSet_t at_third;
    long ran = 0;
    Cgarden_steps sub = plan;
    for (int i = 0; i < values; ++i) {
      const int first = sub.pos[1];
      const GardenPlanStep_t act = sub.step[second];
      if (first < second) {
        for (const State_t& e : ends[first * kSeasonSteps + second]) {
          State_t s = e;
          ++ran;
          if (Grow(season, &s.plant, act, second, third)) at_third.insert(s);
        }
      }
      sub.NextSeqBy(block1, settings.sun, settings.digits);
    }
    distinct.push_back(static_cast<long>(at_third.size()));
    runs.push_back(ran);
  }
  if (distinct.empty()) return;
  const Spread_t two = SpreadOf(distinct);
  printf("pass %d level 2: %" PRId64 " plans a block, %" PRId64
         " evaluations a block at stride %d; %zu of %" PRId64
         " blocks counted; runs from the second action a block: mean %.0f; distinct states at "
         "the third action: mean %.0f, median %ld, 90th percentile %ld, most %ld\n",
         pass, block2, block2 / cap, cap, distinct.size(), blocks, SpreadOf(runs).mean, two.mean,
         two.median, two.p90, two.most);
}

int BlockCensus(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    fprintf(stderr, "usage: block_census SETUP_FILE [EVERY]\n");
    return 2;
  }
  const int every = argc == 3 ? atoi(argv[2]) : 8;
  if (every < 1) {
    fprintf(stderr, "block_census: EVERY must be 1 or more\n");
    return 2;
  }
  std::vector<std::string> warnings;
  Setup_t setup;
  const Status status = ReadSetup(argv[1], &warnings, &setup);
  if (!status.ok()) {
    fprintf(stderr, "block_census: %s\n", status.message().c_str());
    return 2;
  }
  PrintSetupEcho(setup.values, stdout);
  for (int pass = 1; pass <= 2; ++pass) CensusPass(setup.settings, pass, every);
  return 0;
}

}  // namespace

}  // namespace thistle

int main(int argc, char** argv) { return thistle::BlockCensus(argc, argv); }
