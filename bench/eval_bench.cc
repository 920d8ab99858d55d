// Cost of one plan evaluation: the straightforward season (GrowSeason) against
// the fast one (FastSeason), without and with its memo, and with the memo and
// a lead table that knows every lead already (as it mostly does in a whole
// run, where leads come back), on a fixed, seeded mix of sequence plans from
// both passes (length 4, every rule enabled).
//
// Each benchmark's label is the signature of what its seasons produced: the
// number of plans and FNV-1a digests of the result keys (Value()) and of every
// level and step of death. It must equal the straightforward season's; a
// benchmark whose seasons differ shows an error instead of a timing, and the
// program then exits with status 1.
#include <benchmark/benchmark.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "driver/evaluate.h"
#include "fast/fast_season.h"
#include "model/globals.h"
#include "model/thistle_state.h"
#include "plan/garden_steps.h"

namespace thistle {

namespace {

constexpr uint64_t kSeed = 20250101;
constexpr int kLength = 4;       // setup length: digits 1..4
constexpr int kBursts = 32;      // places in each pass's sequence
constexpr int kBurstPlans = 32;  // consecutive plans at each place

// FNV-1a over a stream of bytes.
class Fnv1a {
 public:
  void Add(const void* data, size_t n) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i) hash_ = (hash_ ^ p[i]) * 0x100000001b3ull;
  }
  uint64_t hash() const { return hash_; }

 private:
  uint64_t hash_ = 0xcbf29ce484222325ull;
};

struct Signature_t {
  size_t plans = 0;
  uint64_t keys = 0;    // digest of the Value() keys, in plan order
  uint64_t levels = 0;  // digest of every level's bits and the step of death

  bool operator==(const Signature_t& o) const {
    return plans == o.plans && keys == o.keys && levels == o.levels;
  }
  std::string Text() const {
    char text[96];
    snprintf(text, sizeof text, "plans=%zu keys=%016" PRIx64 " levels=%016" PRIx64, plans, keys,
             levels);
    return text;
  }
};

// One pass's settings and its share of the plan mix.
struct Pass_t {
  int32_t open;
  int32_t closed;
  std::vector<Cgarden_steps> plans;
  std::vector<uint64_t> may_act;
  std::unique_ptr<FastSeason> season;  // built for this pass's sun levels
};

Pass_t g_passes[2] = {{0, 0, {}, {}, nullptr}, {99, 33, {}, {}, nullptr}};
Signature_t g_reference[2];
bool g_differs = false;  // some fast season left other levels than GrowSeason

void UsePass(const Pass_t& pass) {
  g_SunOpenLevel = pass.open;
  g_SunClosedLevel = pass.closed;
}

// The straightforward evaluation reads its settings from the globals.
// Walks each pass's sequence from a zeroed plan, taking kBurstPlans
// consecutive plans at kBursts places whose gaps come from the seeded
// generator. The gaps are bounded so that the walk stays inside the pass.
void MakePlans() {
  for (int32_t& v : DailyVoids) v = 1;
  g_Search_Length = kLength + 1;
  std::mt19937_64 random(kSeed);  // its output is fixed by the standard
  for (Pass_t& pass : g_passes) {
    UsePass(pass);
    const uint64_t calls = static_cast<uint64_t>(SequenceCalls(pass.open != 0, g_Search_Length));
    const uint64_t widest = calls / kBursts - kBurstPlans;
    Cgarden_steps plan;
    for (int b = 0; b < kBursts; ++b) {
      if (plan.NextSeqBy(static_cast<int64_t>(1 + random() % widest))) break;
      for (int i = 0; i < kBurstPlans; ++i) {
        pass.plans.push_back(plan);
        pass.may_act.push_back(FastSeason::DigitSteps(plan, g_Search_Length));
        if (plan.NextSeq_d()) break;
      }
    }
    pass.season.reset(new FastSeason(SeasonSettings_t::FromGlobals()));
  }
}

enum class Way_t { kReference, kFast, kFastMemo, kFastLeads };

// Grows every plan of `pass` the given way; `add` sees each plant and step of
// death.
template <typename Add>
void GrowAll(const Pass_t& pass, Way_t way, SeasonMemo* memo, LeadTable* leads, Add add) {
  Cthistle_state plant;
  for (size_t i = 0; i < pass.plans.size(); ++i) {
    int death;
    if (way == Way_t::kReference) {
      death = GrowSeason(pass.plans[i], &plant);
    } else {
      death = pass.season->Grow(pass.plans[i], pass.may_act[i], &plant, memo, leads);
    }
    add(plant, death);
  }
}

// A lead table that knows the lead of every plan of `pass`.
std::unique_ptr<LeadTable> FilledLeads(const Pass_t& pass) {
  std::unique_ptr<LeadTable> leads(new LeadTable());
  GrowAll(pass, Way_t::kFastLeads, nullptr, leads.get(), [](const Cthistle_state&, int) {});
  return leads;
}

Signature_t SignatureOf(const Pass_t& pass, Way_t way) {
  UsePass(pass);
  std::unique_ptr<SeasonMemo> memo;
  std::unique_ptr<LeadTable> leads;
  if (way == Way_t::kFastMemo || way == Way_t::kFastLeads) {
    memo.reset(new SeasonMemo(SeasonMemo::kMostSlots));
  }
  if (way == Way_t::kFastLeads) leads = FilledLeads(pass);
  Signature_t sig;
  Fnv1a keys;
  Fnv1a levels;
  GrowAll(pass, way, memo.get(), leads.get(), [&](const Cthistle_state& plant, int death) {
    int32_t key = plant.Value();
    keys.Add(&key, sizeof key);
    const float fields[] = {plant.feed0,     plant.feed1, plant.w_level, plant.o_level,
                            plant.sun_level, plant.A,     plant.B,       plant.C,
                            plant.F,         plant.N,     plant.P,       plant.T};
    levels.Add(fields, sizeof fields);
    int32_t d = death;
    levels.Add(&d, sizeof d);
    ++sig.plans;
  });
  sig.keys = keys.hash();
  sig.levels = levels.hash();
  return sig;
}

// One iteration grows every plan of the pass (a fresh memo per iteration, made
// outside the timing); per_plan is the time of one evaluation.
void BM_Season(benchmark::State& state, Way_t way) {
  const Pass_t& pass = g_passes[state.range(0)];
  UsePass(pass);
  std::unique_ptr<SeasonMemo> memo;
  std::unique_ptr<LeadTable> leads;
  if (way == Way_t::kFastLeads) leads = FilledLeads(pass);
  int64_t sum = 0;
  for (auto _ : state) {
    if (way == Way_t::kFastMemo || way == Way_t::kFastLeads) {
      state.PauseTiming();
      memo.reset(new SeasonMemo(SeasonMemo::kMostSlots));
      state.ResumeTiming();
    }
    GrowAll(pass, way, memo.get(), leads.get(), [&](const Cthistle_state& plant, int death) {
      sum += plant.Value() + death;
      benchmark::DoNotOptimize(sum);
    });
  }
  const double plans = static_cast<double>(pass.plans.size());
  state.counters["per_plan"] = benchmark::Counter(
      plans, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);

  Signature_t sig = SignatureOf(pass, way);
  if (!(sig == g_reference[state.range(0)])) {
    g_differs = true;
    state.SkipWithError(("seasons differ from GrowSeason: " + sig.Text() + " against " +
                         g_reference[state.range(0)].Text())
                            .c_str());
    return;
  }
  state.SetLabel(sig.Text());
}

void BM_Reference(benchmark::State& state) { BM_Season(state, Way_t::kReference); }
void BM_Fast(benchmark::State& state) { BM_Season(state, Way_t::kFast); }
void BM_FastMemo(benchmark::State& state) { BM_Season(state, Way_t::kFastMemo); }
void BM_FastLeads(benchmark::State& state) { BM_Season(state, Way_t::kFastLeads); }

// Argument: 0 for the no-sun pass, 1 for the sun pass (99 open, 33 closed).
BENCHMARK(BM_Reference)->ArgName("sun")->Arg(0)->Arg(1);
BENCHMARK(BM_Fast)->ArgName("sun")->Arg(0)->Arg(1);
BENCHMARK(BM_FastMemo)->ArgName("sun")->Arg(0)->Arg(1);
BENCHMARK(BM_FastLeads)->ArgName("sun")->Arg(0)->Arg(1);

int EvalBench(int argc, char** argv) {
  MakePlans();
  char seed[32];
  snprintf(seed, sizeof seed, "%" PRIu64, kSeed);
  benchmark::AddCustomContext("plan_seed", seed);
  benchmark::AddCustomContext(
      "plan_mix", "length " + std::to_string(kLength) + ", " + std::to_string(kBursts) +
                      " places x " + std::to_string(kBurstPlans) + " consecutive plans per pass");
  for (int p = 0; p < 2; ++p) {
    g_reference[p] = SignatureOf(g_passes[p], Way_t::kReference);
    benchmark::AddCustomContext(p == 0 ? "signature_sun0" : "signature_sun1",
                                g_reference[p].Text());
  }

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_differs) {
    fprintf(stderr, "eval_bench: fast seasons differ from GrowSeason\n");
    return 1;
  }
  return 0;
}

}  // namespace

}  // namespace thistle

int main(int argc, char** argv) { return thistle::EvalBench(argc, argv); }
