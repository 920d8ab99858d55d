// lanes_bench: seasons side by side in vector lanes (fast/season_lanes.h)
// against FastSeason's ticks one season at a time, on recorded batches of
// real block seasons, and what ordering a block's runs by their (lead end,
// record) key would save.
//
//   lanes_bench SETUP_FILE [EVERY [REPEATS [MODE [WINDOW]]]]
//
// Batches: the search's sequence is walked at the stride of the setup's
// roughness (the stride a pass settles at); consecutive evaluations whose
// second later action (its step and record) and third action's step are
// the same form a batch: they meet that action together and tick on to the
// next one together, the run the lanes take. One window of WINDOW (default
// 256) consecutive
// batches in every EVERY (default 16) is recorded: each season grown
// straightforwardly (Step40) to the state before the second action, those
// that died before it dropped, and repeats within the batch dropped too
// (the memo answers them, by the lead table's number).
//
// Timings: REPEATS rounds (default 7), each running every batch on the
// scalar ticks and then in lanes at the chosen level (THISTLE_LANES may
// ask for a lower one); the medians in ns a season, with lane occupancy
// (lane ticks over vector steps times lanes) and the share of lane ticks
// that took a sum on the extended path. MODE scalar or lanes runs only that
// way, once, for instruction counts under callgrind (--toggle-collect on
// TimeScalar or TimeLanes; this machine's perf has no counters); MODE none
// records only. Each way's signature (FNV-1a of every run's levels and
// stop) is printed; they must agree, or the program exits with status 1.
//
// Key ordering: within each recorded window, runs with the same state at
// the second action and the same record are one trajectory whatever the
// gap to the third action, so growing them together would cost the
// longest of their runs instead of all of them: printed as the ticks the
// window's runs take against that bound.
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "driver/setup.h"
#include "fast/fast_season.h"
#include "fast/levels.h"
#include "fast/season_lanes.h"
#include "model/level_math.h"
#include "model/thistle_state.h"
#include "plan/garden_steps.h"
#include "search/settings.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define THISTLE_LANE_PAIRS 1
#else
#define THISTLE_LANE_PAIRS 0
#endif

namespace thistle {

// Eight lanes in pairs of AVX2 registers: how busy eight lanes would be,
// measured on a processor without AVX-512 (their instructions are about
// twice AVX-512's).
#if THISTLE_LANE_PAIRS
#pragma GCC push_options
#pragma GCC target("avx2,fma")
namespace avx2_pairs {
#define THISTLE_LANE_COUNT 8
#define THISTLE_LANE_HALVES 1
#include "fast/season_lanes_kernel.inc"
#undef THISTLE_LANE_HALVES
#undef THISTLE_LANE_COUNT
}  // namespace avx2_pairs
#pragma GCC pop_options
#endif

namespace {

int g_window = 256;  // consecutive batches recorded together

struct Batch_t {
  int t = 0;    // the second later action's step
  int end = 0;  // the third's, or the season's end
  GardenPlanStep_t act{};
  std::vector<LaneRun_t> runs;
};

struct Recorded_t {
  std::vector<Batch_t> batches;
  std::vector<int> window_of;  // by batch
  int64_t evaluations = 0;     // in the recorded batches
  int64_t living = 0;          // of them alive at the second action
};

struct BitsHash_t {
  size_t operator()(const Levels_t& s) const { return HashState(s, 0); }
};
struct BitsEqual_t {
  bool operator()(const Levels_t& a, const Levels_t& b) const { return SameBits(a, b); }
};

// The state before step `second` of the season of `plan`; false when it
// dies before.
bool StateBefore(const SeasonSettings_t& season, const Cgarden_steps& plan, int second,
                 Levels_t* s) {
  Cthistle_state plant(season.sun_open);
  for (int t = 0; t < second; ++t) {
    plant.Update1(&plan.step[t], season.sun());
    plant.Step40(season.voids);
    if (plant.isDead()) return false;
  }
  *s = LevelsOf(plant);
  return true;
}

Recorded_t Record(const PassSettings_t& settings, int every) {
  Recorded_t rec;
  const int stride = std::max(settings.roughness, 1);
  Cgarden_steps plan;
  int64_t batch_number = -1;
  int key_t = -1, key_end = -1;
  GardenPlanStep_t key_act{};
  bool sampled = false;
  std::unordered_set<Levels_t, BitsHash_t, BitsEqual_t> seen;
  for (bool done = false; !done; done = plan.NextSeqBy(stride, settings.sun, settings.digits)) {
    const uint64_t acts = FastSeason::DigitSteps(plan, settings.digits);
    const uint64_t later = acts & (acts - 1);
    if (acts == 0 || later == 0) continue;  // no second later action
    const int second = __builtin_ctzll(later);
    const uint64_t after = later & (later - 1);
    const int end = after != 0 ? __builtin_ctzll(after) : kSeasonSteps;
    const GardenPlanStep_t& act = plan.step[second];
    if (second != key_t || end != key_end || act.w != key_act.w || act.o != key_act.o ||
        act.s != key_act.s) {
      ++batch_number;
      key_t = second;
      key_end = end;
      key_act = act;
      sampled = (batch_number / g_window) % every == 0;
      if (sampled) {
        Batch_t b;
        b.t = second;
        b.end = end;
        b.act = act;
        rec.batches.push_back(b);
        rec.window_of.push_back(static_cast<int>(batch_number / g_window));
        seen.clear();
      }
    }
    if (!sampled) continue;
    ++rec.evaluations;
    LaneRun_t run;
    if (!StateBefore(settings.season, plan, second, &run.s)) continue;
    ++rec.living;
    if (seen.insert(run.s).second) rec.batches.back().runs.push_back(run);
  }
  return rec;
}

// FNV-1a over every run's levels and stop.
uint64_t Signature(const std::vector<std::vector<LaneRun_t>>& out) {
  uint64_t h = 0xcbf29ce484222325ull;
  auto add = [&h](const void* p, size_t n) {
    const unsigned char* c = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ c[i]) * 0x100000001b3ull;
  };
  for (const auto& batch : out) {
    for (const LaneRun_t& r : batch) {
      add(r.s.v, sizeof r.s.v);
      add(&r.stop, sizeof r.stop);
    }
  }
  return h;
}

using Clock = std::chrono::steady_clock;

[[gnu::noinline]] double TimeScalar(const SeasonLanes& lanes, const Recorded_t& rec,
                                    std::vector<std::vector<LaneRun_t>>* out,
                                    LaneCounts_t* counts) {
  const Clock::time_point start = Clock::now();
  for (size_t b = 0; b < rec.batches.size(); ++b) {
    const Batch_t& batch = rec.batches[b];
    std::vector<LaneRun_t>& runs = (*out)[b];
    runs = batch.runs;
    lanes.RunScalar(runs.data(), static_cast<int>(runs.size()), &batch.act, batch.t, batch.end,
                    counts);
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

[[gnu::noinline]] double TimeLanes(const SeasonLanes& lanes, const Recorded_t& rec,
                                   std::vector<std::vector<LaneRun_t>>* out, LaneCounts_t* counts,
                                   bool pairs = false) {
  const Clock::time_point start = Clock::now();
  for (size_t b = 0; b < rec.batches.size(); ++b) {
    const Batch_t& batch = rec.batches[b];
    std::vector<LaneRun_t>& runs = (*out)[b];
    runs = batch.runs;
    if (pairs) {
#if THISTLE_LANE_PAIRS
      avx2_pairs::RunBatch(lanes, lanes.tables(), runs.data(), static_cast<int>(runs.size()),
                           &batch.act, batch.t, batch.end, counts);
#endif
    } else {
      lanes.Run(runs.data(), static_cast<int>(runs.size()), &batch.act, batch.t, batch.end, counts);
    }
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The ticks a run took, from its result.
int TicksOf(const LaneRun_t& r, int t, int end) {
  const int last = r.stop < 0 ? ~r.stop : r.still >= 0 ? r.still : end - 1;
  return last - t + 1;
}

// What growing each window's runs of one (state, record) key together would
// save: the ticks they take now against the longest of each key's runs.
void PrintKeyOrdering(const Recorded_t& rec, const std::vector<std::vector<LaneRun_t>>& out) {
  struct Key_t {
    Levels_t s;
    int record;
    bool operator==(const Key_t& o) const { return record == o.record && SameBits(s, o.s); }
  };
  struct KeyHash_t {
    size_t operator()(const Key_t& k) const {
      return HashState(k.s, static_cast<uint64_t>(k.record));
    }
  };
  int64_t runs = 0, keys = 0, ticks = 0, grouped = 0, still_saved = 0;
  std::unordered_map<Key_t, std::pair<int, bool>, KeyHash_t> longest;  // ticks, held still
  auto flush = [&] {
    for (const auto& [key, most] : longest) {
      grouped += most.first;
      (void)key;
    }
    keys += static_cast<int64_t>(longest.size());
    longest.clear();
  };
  for (size_t b = 0; b < rec.batches.size(); ++b) {
    if (b > 0 && rec.window_of[b] != rec.window_of[b - 1]) flush();
    const Batch_t& batch = rec.batches[b];
    const int record = batch.act.w + 6 * batch.act.o + (batch.act.s ? 36 : 0);
    for (size_t i = 0; i < batch.runs.size(); ++i) {
      const int n = TicksOf(out[b][i], batch.t, batch.end);
      ++runs;
      ticks += n;
      auto [it, fresh] = longest.try_emplace(Key_t{batch.runs[i].s, record}, n, false);
      if (!fresh) {
        // A shorter run of a key is a prefix of its longest one: free.
        if (out[b][i].still >= 0) still_saved += std::min(n, it->second.first);
        it->second.first = std::max(it->second.first, n);
      }
    }
  }
  flush();
  printf("  key ordering, in windows of %d batches: %" PRId64 " runs, %" PRId64
         " distinct (state, record) keys (%.3f a run); ticks %" PRId64 " now, %" PRId64
         " grown together (%.1f %% saved; %.1f %% of the ticks in runs that hold still, which "
         "the lead table's runs may serve already)\n",
         g_window, runs, keys, runs > 0 ? static_cast<double>(keys) / static_cast<double>(runs) : 0,
         ticks, grouped,
         ticks > 0 ? 100.0 * static_cast<double>(ticks - grouped) / static_cast<double>(ticks) : 0,
         ticks > 0 ? 100.0 * static_cast<double>(still_saved) / static_cast<double>(ticks) : 0);
}

int BenchPass(const RunSettings_t& run, int pass, int every, int repeats, const char* mode) {
  const PassSettings_t settings(run, pass);
  const FastSeason season(settings.season);
  const Recorded_t rec = Record(settings, every);
  int64_t seasons = 0;
  for (const Batch_t& b : rec.batches) seasons += static_cast<int64_t>(b.runs.size());
  printf("pass %d: %zu batches recorded (one window of %d in %d), %" PRId64 " evaluations, %" PRId64
         " alive at the second action, %" PRId64 " runs once repeats are dropped (%.1f a batch)\n",
         pass, rec.batches.size(), g_window, every, rec.evaluations, rec.living, seasons,
         rec.batches.empty()
             ? 0.0
             : static_cast<double>(seasons) / static_cast<double>(rec.batches.size()));
  if (seasons == 0 || strcmp(mode, "none") == 0) return 0;
  const SeasonLanes scalar(season, kLanesScalar);
  const SeasonLanes lanes(season, ChosenLaneLevel());
  std::vector<std::vector<LaneRun_t>> want(rec.batches.size()), got(rec.batches.size());
  if (strcmp(mode, "scalar") == 0 || strcmp(mode, "lanes") == 0) {
    LaneCounts_t counts;
    if (strcmp(mode, "scalar") == 0) {
      TimeScalar(scalar, rec, &want, &counts);
    } else {
      TimeLanes(lanes, rec, &want, &counts);
    }
    printf("  %s once (%s): scalar ticks %" PRId64 ", lane ticks %" PRId64 ", vector steps %" PRId64
           "; signature %016" PRIx64 "\n",
           mode, LaneLevelName(lanes.level()), counts.scalar_ticks, counts.lane_ticks,
           counts.vector_ticks, Signature(want));
    return 0;
  }
  // The eight lanes in pairs of AVX2 registers only where AVX2 is the
  // level: their occupancy is what AVX-512 would see.
  const bool pairs = lanes.level() == kLanesAvx2;
  std::vector<double> scalar_s, lanes_s, pairs_s;
  LaneCounts_t scalar_counts, lane_counts, pair_counts;
  std::vector<std::vector<LaneRun_t>> paired(rec.batches.size());
  for (int r = 0; r < repeats; ++r) {
    LaneCounts_t sc, lc, pc;
    scalar_s.push_back(TimeScalar(scalar, rec, &want, &sc));
    lanes_s.push_back(TimeLanes(lanes, rec, &got, &lc));
    if (pairs) pairs_s.push_back(TimeLanes(lanes, rec, &paired, &pc, true));
    scalar_counts = sc;
    lane_counts = lc;
    pair_counts = pc;
  }
  const uint64_t want_sig = Signature(want), got_sig = Signature(got);
  const double per = 1e9 / static_cast<double>(seasons);
  printf("  scalar: %.1f ns a season (median of %d), %.2f ticks a season; signature %016" PRIx64
         "\n",
         Median(scalar_s) * per, repeats,
         static_cast<double>(scalar_counts.scalar_ticks) / static_cast<double>(seasons), want_sig);
  bool same = got_sig == want_sig;
  auto print_lanes = [&](const char* name, int width, const std::vector<double>& times,
                         const LaneCounts_t& c, uint64_t sig) {
    printf(
        "  %s, %d wide: %.1f ns a season (median of %d), %.3f of the scalar time; "
        "occupancy %.2f of %d lanes busy (%" PRId64 " lane ticks in %" PRId64
        " vector steps); %.3f %% of lane ticks with a sum on the extended path; signature "
        "%016" PRIx64 "%s\n",
        name, width, Median(times) * per, repeats, Median(times) / Median(scalar_s),
        c.vector_ticks > 0 ? static_cast<double>(c.lane_ticks) / static_cast<double>(c.vector_ticks)
                           : 0.0,
        width, c.lane_ticks, c.vector_ticks,
        c.lane_ticks > 0
            ? 100.0 * static_cast<double>(c.fallbacks) / static_cast<double>(c.lane_ticks)
            : 0.0,
        sig, sig == want_sig ? "" : " DIFFERS");
  };
  print_lanes(LaneLevelName(lanes.level()), LaneWidth(lanes.level()), lanes_s, lane_counts,
              got_sig);
  if (pairs) {
    const uint64_t pair_sig = Signature(paired);
    // Its time says little: GCC keeps vectors twice a register's width
    // in memory.
    print_lanes("avx2 in pairs (occupancy only)", 8, pairs_s, pair_counts, pair_sig);
    same = same && pair_sig == want_sig;
  }
  PrintKeyOrdering(rec, want);
  return same ? 0 : 1;
}

}  // namespace
int LanesBench(int argc, char** argv) {
  if (argc < 2 || argc > 6) {
    fprintf(stderr,
            "usage: lanes_bench SETUP_FILE [EVERY [REPEATS [both|scalar|lanes|none [WINDOW]]]]\n");
    return 2;
  }
  const int every = argc >= 3 ? atoi(argv[2]) : 16;
  const int repeats = argc >= 4 ? atoi(argv[3]) : 7;
  const char* mode = argc >= 5 ? argv[4] : "both";
  if (argc >= 6) g_window = atoi(argv[5]);
  if (every < 1 || repeats < 1 || g_window < 1) {
    fprintf(stderr, "lanes_bench: EVERY, REPEATS and WINDOW must be 1 or more\n");
    return 2;
  }
  std::vector<std::string> warnings;
  Setup_t setup;
  const Status status = ReadSetup(argv[1], &warnings, &setup);
  if (!status.ok()) {
    fprintf(stderr, "lanes_bench: %s\n", status.message().c_str());
    return 2;
  }
  PrintSetupEcho(setup.values, stdout);
  printf("lane level: %s (THISTLE_LANES=%s)\n", LaneLevelName(ChosenLaneLevel()),
         getenv("THISTLE_LANES") != nullptr ? getenv("THISTLE_LANES") : "");
  int failed = 0;
  for (int pass = 1; pass <= 2; ++pass) {
    failed |= BenchPass(setup.settings, pass, every, repeats, mode);
  }
  return failed;
}

}  // namespace thistle

int main(int argc, char** argv) { return thistle::LanesBench(argc, argv); }
