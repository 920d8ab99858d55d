#include "driver/fast_season.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <utility>

#include "driver/evaluate.h"
#include "model/level_math.h"

// An empty step must leave the plant as it is for the shortcuts to hold.
static_assert(!g_add_lots_of_dung_and_saltpeter,
              "the fast season assumes steps without actions change nothing");

namespace {

FastSeason::Levels_t ResetLevels() {
  Cthistle_state fresh;  // Reset reads g_SunOpenLevel
  FastSeason::Levels_t s;
  for (int i = 0; i < kLevelCount; ++i) s.v[i] = fresh.*g_level_field[i];
  return s;
}

void StoreLevels(const FastSeason::Levels_t& s, Cthistle_state* plant) {
  for (int i = 0; i < kLevelCount; ++i) plant->*g_level_field[i] = s.v[i];
  plant->rule_index = kRuleCount;
}

bool IsEmpty(const GardenPlanStep_t& r) { return r.w == 0 && r.o == 0 && !r.s; }

// The memo's packing of the actions at the steps in `rest`; false when
// they do not fit it.
bool MemoActions(const Cgarden_steps& plan, uint64_t rest, uint64_t* actions) {
  static_assert(SeasonMemo::kMaxActions * SeasonMemo::kActionBits <= 64, "one word");
  uint64_t packed = 0;
  int shift = 0;
  for (uint64_t m = rest; m != 0; m &= m - 1) {
    if (shift == SeasonMemo::kMaxActions * SeasonMemo::kActionBits) return false;
    const int a = __builtin_ctzll(m);
    const GardenPlanStep_t& r = plan.step[a];
    if (static_cast<uint32_t>(r.w) > 15 || static_cast<uint32_t>(r.o) > 15) return false;
    const uint64_t field = static_cast<uint64_t>(a) | static_cast<uint64_t>(r.w) << 6 |
                           static_cast<uint64_t>(r.o) << 10 | uint64_t{r.s} << 14;
    packed |= field << shift;
    shift += SeasonMemo::kActionBits;
  }
  *actions = packed;
  return true;
}

// Bitwise equality of two states, word by word.
bool SameBits(const FastSeason::Levels_t& a, const FastSeason::Levels_t& b) {
  static_assert(sizeof a % sizeof(uint64_t) == 0, "compared by words");
  uint64_t wa[sizeof a / sizeof(uint64_t)], wb[sizeof b / sizeof(uint64_t)];
  memcpy(wa, &a, sizeof a);
  memcpy(wb, &b, sizeof b);
  uint64_t diff = 0;
  for (size_t i = 0; i < sizeof a / sizeof(uint64_t); ++i) diff |= wa[i] ^ wb[i];
  return diff == 0;
}

// A hash of state `s` and one more word, mixed in word by word.
uint64_t HashState(const FastSeason::Levels_t& s, uint64_t extra) {
  static_assert(sizeof s % sizeof(uint64_t) == 0, "state hashed by words");
  uint64_t words[sizeof s / sizeof(uint64_t)];
  memcpy(words, &s, sizeof s);
  uint64_t h = 0x9E3779B97F4A7C15ull;
  auto mix = [&h](uint64_t w) {
    h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
  };
  for (uint64_t w : words) mix(w);
  mix(extra);
  return h;
}

}  // namespace

FastSeason::FastSeason() {
  for (int r = 0; r < kRuleCount; ++r) {
    if (DailyVoids[r] != 0) enabled_ |= 1u << r;
  }

  // Rules that fire at each whole w and o level and at each sun level,
  // with the voids and the unconditional rules folded in.
  auto firing = [this](Level_t control, float level) {
    uint32_t mask = 0;
    for (int r = 0; r < kRuleCount; ++r) {
      const TickRule_t& rule = g_tick_rules[r];
      if (rule.control == kNoLevel ? control == kWLevel
                                   : rule.control == control && rule.Holds(level)) {
        mask |= 1u << r;
      }
    }
    return mask & enabled_;
  };
  for (int x = 0; x < kControlTable; ++x) {
    firing_w_[x] = firing(kWLevel, static_cast<float>(x));
    firing_o_[x] = firing(kOLevel, static_cast<float>(x));
  }
  sun_open_level_ = static_cast<float>(g_SunOpenLevel);
  firing_sun_[0] = firing(kSunLevel, static_cast<float>(g_SunOpenLevel));
  firing_sun_[1] = firing(kSunLevel, static_cast<float>(g_SunClosedLevel));
  for (int a = 0; a <= 10; ++a) {
    third_products_[a] = static_cast<float>(TransferValue(static_cast<float>(a), 3.33, true));
  }

  // Seasons whose only action is at step 0, one per digit-0 value.
  for (int i = 0; i < kStep0Values; ++i) {
    GardenPlanStep_t first{i % 4, i / 4 % 4, i >= 16};
    Levels_t s = ResetLevels();
    Apply(first, &s);
    death_step_[i] = kSurvived;
    bool still = false;
    for (int t = 0; t < kSeasonSteps; ++t) {
      if (!still) still = !Changes(&s);
      after_tick_[i][t] = s;
      if (Dead(s)) {
        death_step_[i] = t;
        break;
      }
    }
  }
}

bool FastSeason::Changes(Levels_t* s) const {
  Levels_t before = *s;
  return Tick(s) && !SameBits(before, *s);
}

bool FastSeason::Dead(const Levels_t& s) {
  // All levels are non-negative: one of 1 or more keeps the plant alive.
  if (s.v[kFeed1] >= 1 || s.v[kFeed0] >= 1 || s.v[kA] >= 1 || s.v[kC] >= 1 ||
      s.v[kF] >= 1 || s.v[kN] >= 1 || s.v[kP] >= 1 || s.v[kT] >= 1) {
    return false;
  }
  ext_t sum = static_cast<ext_t>(s.v[kFeed1]) + s.v[kFeed0] + s.v[kA] + s.v[kC] +
              s.v[kF] + s.v[kN] + s.v[kP] + s.v[kT];
  return sum < 1;
}

namespace {

// Level after n units of a w or o action, as n calls of RaiseControl. For
// a whole-number level x >= 0 the units give min(x + 20n, 99) exactly.
inline float RaiseControlBy(float level, int32_t n) {
  if (n <= 0) return level;
  const int whole = static_cast<int>(level);
  if (level >= 0 && level <= 99 && static_cast<float>(whole) == level) {
    return static_cast<float>(std::min(whole + 20 * n, 99));
  }
  for (int32_t i = 0; i < n; ++i) level = RaiseControl(level);
  return level;
}

}  // namespace

void FastSeason::Apply(const GardenPlanStep_t& step, Levels_t* s) {
  s->v[kOLevel] = RaiseControlBy(s->v[kOLevel], step.o);
  s->v[kWLevel] = RaiseControlBy(s->v[kWLevel], step.w);
  if (step.s) s->v[kSunLevel] = Cthistle_state::ToggledSun(s->v[kSunLevel]);
}

namespace {

// The single-precision cap. A stored level n is capped when n > 99.99;
// since n is a float, that is the same as min(n, float(99.99)) whichever
// way 99.99 rounds.
constexpr float kCapF = static_cast<float>(kLevelCap);

// AddAndCap for a v that is exact as a double, computed in double. The exact
// sum X = v * 0.1 + target (0.1 the double constant) is rounded to float in
// the end; the double sum r is within 2 units of its last place of X, and
// the extended one much closer, so both round to the float nearest X unless
// a rounding midpoint of the float grid lies within a few units of r. That
// rare case, and results in the subnormal float range (where the float grid
// is not 29 bits coarser), go through AddAndCap itself.
inline float AddAndCapDouble(float target, double v) {
  const double r = v * 0.1 + static_cast<double>(target);
  uint64_t bits;
  memcpy(&bits, &r, sizeof bits);
  const uint32_t low = static_cast<uint32_t>(bits) & 0x1FFFFFFFu;  // bits below float's
  constexpr uint32_t kHalf = 0x10000000u;
  constexpr uint32_t kMargin = 16;
  if (low - (kHalf - kMargin) <= 2 * kMargin || r < 0x1p-126) {
    return AddAndCap(target, static_cast<ext_t>(v));
  }
  const float n = static_cast<float>(r);
  return n < kCapF ? n : kCapF;
}

}  // namespace

template <int R>
inline bool FastSeason::ApplyRule(float* v, uint32_t fire) const {
  constexpr TickRule_t rule = g_tick_rules[R];
  if (!((fire >> R) & 1u)) return false;
  float* source = &v[rule.source];
  // An empty source gives 0, and adding 0 returns a stored level as it is.
  if (!(*source > 0)) return false;
  // Same as TakeUpTo10, in float: x - 10 is exact for every float x > 10
  // (10 is a multiple of the spacing of floats at and above x's, and the
  // difference is smaller than x).
  const float amount = *source > 10.0f ? 10.0f : *source;
  *source -= amount;
  if constexpr (rule.target != kNoLevel) {
    double given;
    if constexpr (rule.RoundsToFloat()) {
      // Feeds, the only sources of the 3.33 rules, hold whole numbers, so
      // the rounded products come from a table.
      const int whole = static_cast<int>(amount);
      given = static_cast<float>(whole) == amount
                  ? third_products_[whole]
                  : static_cast<float>(TransferValue(amount, rule.factor, true));
    } else {
      // A float times 2.5, 5, 10, 20 or 30 is exact in double.
      given = static_cast<double>(amount) * rule.factor;
    }
    v[rule.target] = AddAndCapDouble(v[rule.target], given);
  }
  return true;
}

template <int... R>
inline bool FastSeason::ApplyRules(float* v, uint32_t fire,
                                   std::integer_sequence<int, R...>) const {
  // Every rule runs, in order; the result says whether any took something.
  bool took = false;
  ((took |= ApplyRule<R>(v, fire)), ...);
  return took;
}

uint32_t FastSeason::FiringRules(const float* v) const {
  // In every season w_level and o_level are whole numbers in 0..99 (they
  // start at 50, actions add 20 up to 99 and the decays take up to 10), and
  // sun_level is one of the two sun levels, so the rule sets come from
  // tables.
  assert(v[kWLevel] == static_cast<float>(static_cast<int>(v[kWLevel])));
  assert(v[kOLevel] == static_cast<float>(static_cast<int>(v[kOLevel])));
  assert(v[kWLevel] >= 0 && v[kWLevel] < kControlTable);
  assert(v[kOLevel] >= 0 && v[kOLevel] < kControlTable);
  const uint32_t sun = v[kSunLevel] == sun_open_level_ ? firing_sun_[0] : firing_sun_[1];
  return firing_w_[static_cast<int>(v[kWLevel])] |
         firing_o_[static_cast<int>(v[kOLevel])] | sun;
}

bool FastSeason::Tick(Levels_t* s) const {
  // 1. Rules that fire. No rule before the two control decays changes a
  //    control, so every condition can be read up front.
  const auto rules = std::make_integer_sequence<int, kRuleCount>();
  const uint32_t fire = FiringRules(s->v);
  // 2. Apply them in table order.
  return ApplyRules(s->v, fire, rules);
}

uint64_t FastSeason::DigitSteps(const Cgarden_steps& plan) {
  uint64_t mask = 0;
  for (int k = 1; k < g_Search_Length && k < kMaxSearchLength; ++k) {
    mask |= uint64_t{1} << plan.pos[k];
  }
  // Bit 40 is the parking record; bit 0 is step 0, which is always applied.
  return mask & ~(uint64_t{1} << kParkingStep) & ~uint64_t{1};
}

int FastSeason::Grow(const Cgarden_steps& plan, Cthistle_state* plant) const {
  uint64_t all = ((uint64_t{1} << kSeasonSteps) - 1) & ~uint64_t{1};
  return Grow(plan, all, plant);
}

int FastSeason::Grow(const Cgarden_steps& plan, uint64_t may_act,
                     Cthistle_state* plant, SeasonMemo* memo, LeadTable* leads) const {
  // 1. Steps after step 0 that act.
  uint64_t acts = 0;
  for (uint64_t m = may_act; m != 0; m &= m - 1) {
    int t = __builtin_ctzll(m);
    if (!IsEmpty(plan.step[t])) acts |= uint64_t{1} << t;
  }

  // 2. Start from the table: the state just before the first later action.
  const GardenPlanStep_t& first = plan.step[0];
  Levels_t s;
  int t0;
  if (first.w <= 3 && first.o <= 3 && first.w >= 0 && first.o >= 0) {
    int i = first.w + 4 * first.o + (first.s ? 16 : 0);
    int death = death_step_[i];
    int q = acts == 0 ? kSeasonSteps : __builtin_ctzll(acts);
    if (death != kSurvived && death < q) {
      StoreLevels(after_tick_[i][death], plant);
      return death;
    }
    if (acts == 0) {
      StoreLevels(after_tick_[i][kSeasonSteps - 1], plant);
      return kSurvived;
    }
    s = after_tick_[i][q - 1];
    t0 = q;
  } else {
    // Step 0 outside the sequence's range: grow it from the reset state.
    s = ResetLevels();
    acts |= 1;
    t0 = 0;
  }
  const int first_act = __builtin_ctzll(acts);
  const uint64_t later_acts = acts & (acts - 1);

  // 3. From the lead table, the state just before the second later action.
  int lead = -1;
  int second = kSeasonSteps;  // where the lead's state is due
  if (leads != nullptr && t0 != 0 && later_acts != 0) {
    second = __builtin_ctzll(later_acts);
    lead = LeadTable::Slot(plan, first_act, second);
    int death;
    if (lead >= 0 && leads->Find(lead, &s, &death)) {
      if (death != kSurvived) {
        StoreLevels(s, plant);
        return death;
      }
      t0 = second;
      lead = -1;
    }
  }

  // 4. Grow from there. Before each action after the first, ask the memo
  //    how a season from this point ends. Once past the last action, a tick
  //    that changes nothing means that nothing will change any more.
  SeasonMemo::Entry_t* pending[SeasonMemo::kMaxActions];
  int pending_count = 0;
  const int last = 63 - __builtin_clzll(acts);
  int death = kSurvived;
  for (int t = t0; t < kSeasonSteps; ++t) {
    const uint64_t bit = uint64_t{1} << t;
    if (acts & bit) {
      if (t == second && lead >= 0) {
        leads->Store(lead, s, kSurvived);
        lead = -1;
      }
      const uint64_t rest = acts & ~(bit - 1);
      uint64_t actions;
      if (memo != nullptr && t != first_act && MemoActions(plan, rest, &actions)) {
        SeasonMemo::Entry_t* slot = memo->Slot(s, actions);
        if (SeasonMemo::Holds(*slot, s, actions)) {
          s = slot->end;
          death = slot->death;
          break;
        }
        memcpy(slot->key.v, s.v, sizeof s.v);
        slot->key.actions = actions;
        slot->death = SeasonMemo::kEmpty;
        pending[pending_count++] = slot;
      }
      Apply(plan.step[t], &s);
    }
    const bool changed = t >= last ? Changes(&s) : Tick(&s);
    if (Dead(s)) {
      death = t;
      // Died before the second action: that is the lead's end too.
      if (lead >= 0) leads->Store(lead, s, death);
      break;
    }
    if (!changed) {
      // A tick that changes nothing will change nothing until the next
      // action, and nothing at all after the last one.
      if (t >= last) break;
      const uint64_t later = acts & ~((bit << 1) - 1);
      t = __builtin_ctzll(later) - 1;
    }
  }
  for (int i = 0; i < pending_count; ++i) {
    // A later key of the same season may have taken this slot over.
    if (pending[i]->death != SeasonMemo::kEmpty) continue;
    pending[i]->end = s;
    pending[i]->death = death;
  }
  StoreLevels(s, plant);
  return death;
}

SeasonMemo::SeasonMemo(int slots) : entries_(static_cast<size_t>(slots)), mask_(static_cast<uint64_t>(slots) - 1) {
  Clear();
}

void SeasonMemo::Clear() {
  for (Entry_t& e : entries_) e.death = kEmpty;
}

SeasonMemo::Entry_t* SeasonMemo::Slot(const FastSeason::Levels_t& s, uint64_t actions) {
  return &entries_[HashState(s, actions) & mask_];
}

bool SeasonMemo::Holds(const Entry_t& e, const FastSeason::Levels_t& s, uint64_t actions) {
  return e.death != kEmpty && e.key.actions == actions &&
         memcmp(e.key.v, s.v, sizeof s.v) == 0;
}

LeadTable::LeadTable(int states)
    : capacity_(std::min(std::max(states, 1), kMostStates)),
      slots_(new std::atomic<uint16_t>[kSlots]),
      ends_(new End_t[static_cast<size_t>(capacity_)]) {
  static_assert(kMostStates < 65536, "numbers plus one fit 16 bits");
  // The index stays at most half full.
  size_t cells = 1;
  while (cells < 2 * static_cast<size_t>(capacity_)) cells *= 2;
  index_.reset(new std::atomic<uint16_t>[cells]);
  index_mask_ = cells - 1;
  for (int i = 0; i < kSlots; ++i) slots_[i].store(0, std::memory_order_relaxed);
  for (size_t i = 0; i < cells; ++i) index_[i].store(0, std::memory_order_relaxed);
}

int LeadTable::Slot(const Cgarden_steps& plan, int first, int second) {
  const GardenPlanStep_t& zero = plan.step[0];
  const GardenPlanStep_t& act = plan.step[first];
  if (first < 1 || second <= first || second >= kSeasonSteps) return -1;
  if (zero.w < 0 || zero.w > 3 || zero.o < 0 || zero.o > 3) return -1;
  if (act.w < 0 || act.w > 5 || act.o < 0 || act.o > 5) return -1;
  // Pairs 1 <= first < second <= 39, numbered by second, then first. Along
  // the sequence step 0 changes fastest, then the first action: neighbours.
  const int pair = (second - 1) * (second - 2) / 2 + (first - 1);
  const int zero_value = zero.w + 4 * zero.o + (zero.s ? 16 : 0);
  const int act_value = act.w + 6 * act.o + (act.s ? 36 : 0);
  return (pair * kActionValues + act_value) * kZeroValues + zero_value;
}

bool LeadTable::Find(int slot, FastSeason::Levels_t* s, int* death) const {
  const uint16_t held = slots_[slot].load(std::memory_order_acquire);
  if (held == 0) return false;
  const End_t& end = ends_[held - 1];
  *s = end.s;
  *death = end.death;
  return true;
}

void LeadTable::Store(int slot, const FastSeason::Levels_t& s, int death) {
  End_t end;
  end.s = s;
  end.death = death;
  const int id = Intern(end);
  if (id < 0) return;
  // Threads storing the same slot store the same end: any may win.
  slots_[slot].store(static_cast<uint16_t>(id + 1), std::memory_order_release);
}

int LeadTable::Intern(const End_t& end) {
  const uint64_t h = HashState(end.s, static_cast<uint64_t>(end.death));
  for (uint64_t probe = 0; probe <= index_mask_; ++probe) {
    std::atomic<uint16_t>& cell = index_[(h + probe) & index_mask_];
    uint16_t held = cell.load(std::memory_order_acquire);
    if (held == 0) {
      // Write the end into a fresh number, then publish it here. If another
      // thread took the cell first, that number is lost: harmless. Once
      // the room is used up the count stops growing (but for threads racing
      // past the test), so it cannot overflow.
      if (end_count_.load(std::memory_order_relaxed) >= capacity_) return -1;
      const int id = end_count_.fetch_add(1, std::memory_order_relaxed);
      if (id >= capacity_) return -1;
      ends_[id] = end;
      if (cell.compare_exchange_strong(held, static_cast<uint16_t>(id + 1),
                                       std::memory_order_release,
                                       std::memory_order_acquire)) {
        return id;
      }
    }
    const End_t& known = ends_[held - 1];
    if (known.death == end.death && SameBits(known.s, end.s)) return held - 1;
  }
  return -1;
}
