#include "plan/garden_steps.h"

#include <algorithm>
#include <cassert>

#include "plan/globals.h"

Cgarden_steps garden_steps;
int32_t g_Search_Length = 5;
int32_t g_SunOpenLevel = 0;
int32_t g_SunClosedLevel = 0;

namespace thistle {

long double SequenceCalls(bool sun, int32_t length) {
  long double calls = Digit0Values(sun);
  for (int32_t k = 1; k < length; ++k) calls *= DigitValues(sun);
  return calls;
}

std::string ListedStep_t::Token() const {
  std::string token;
  if (w != 0) token += "w" + std::to_string(w);
  if (o != 0) token += "o" + std::to_string(o);
  if (toggle || step == 0) token += "s" + std::to_string(sun);
  return token;
}

}  // namespace thistle

using thistle::Digit0Index;
using thistle::Digit0Values;
using thistle::DigitValues;
using thistle::kParkingStep;
using thistle::kSeasonSteps;
using thistle::ListedStep_t;
using thistle::SunLevels_t;

Cgarden_steps::Cgarden_steps() {
  for (GardenPlanStep_t& r : step) r = GardenPlanStep_t{0, 0, false};
  for (int32_t& p : pos) p = kParkingStep;
}

std::vector<ListedStep_t> Cgarden_steps::Listed(SunLevels_t sun) const {
  std::vector<ListedStep_t> listed;
  bool open = true;
  for (int i = 0; i < kSeasonSteps; ++i) {
    const GardenPlanStep_t& r = step[i];
    if (!(i == 0 || r.w > 0 || r.o > 0 || r.s)) continue;
    if (r.s) open = !open;
    listed.push_back(ListedStep_t{i, r.w, r.o, r.s, open ? sun.open : sun.closed});
  }
  return listed;
}

void Cgarden_steps::Print(SunLevels_t sun, FILE* out) const {
  for (const ListedStep_t& s : Listed(sun)) fprintf(out, "t%d:%s  ", s.step, s.Token().c_str());
}

void Cgarden_steps::Print(FILE* out) const { Print({g_SunOpenLevel, g_SunClosedLevel}, out); }

bool Cgarden_steps::NextStepNoSun(GardenPlanStep_t* r) {
  if (++r->w > 5) {
    r->w = 0;
    if (++r->o > 5) {
      r->o = 0;
      return true;
    }
  }
  return false;
}

bool Cgarden_steps::NextStepSun(GardenPlanStep_t* r) {
  if (++r->w > 5) {
    r->w = 0;
    if (++r->o > 5) {
      r->o = 0;
      if (r->s) {
        r->s = false;
        return true;
      }
      r->s = true;
    }
  }
  return false;
}

bool Cgarden_steps::CarryIntoDigits(bool sun, int32_t digits) {
  assert(digits <= thistle::kMaxSearchLength);
  for (int k = 1; k < digits; ++k) {
    GardenPlanStep_t* r = &step[pos[k]];
    bool wrapped = sun ? NextStepSun(r) : NextStepNoSun(r);
    if (!wrapped) return false;
    int p = pos[k] - 1;
    // Only the highest digit is never jumped (its move ends the sequence),
    // so pos[k + 1] is read only for k + 1 < digits.
    if (p < k) p = pos[k + 1] - 1;
    pos[k] = p;
  }
  return true;
}

bool Cgarden_steps::NextSeq_d() {
  const bool sun = g_SunOpenLevel != 0;
  GardenPlanStep_t* r = &step[0];
  bool wrapped;
  do {
    wrapped = sun ? NextStepSun(r) : NextStepNoSun(r);
  } while (!(r->w <= 3 && r->o <= 3));
  if (!wrapped) return false;
  return CarryIntoDigits(sun, g_Search_Length);
}

bool Cgarden_steps::NextSeqBy(int64_t n) {
  return NextSeqBy(n, g_SunOpenLevel != 0, g_Search_Length);
}

bool Cgarden_steps::NextSeqBy(int64_t n, bool sun, int32_t digits) {
  // Digit 0 visits w 0..3 and o 0..3 (and, with sun, s false then true):
  // a cycle of 16 or 32 visible values, as a linear index.
  const int64_t cycle = Digit0Values(sun);
  GardenPlanStep_t* r = &step[0];
  while (n > 0) {
    int64_t index = Digit0Index(*r);
    int64_t left = cycle - index;  // calls until digit 0 wraps
    if (n < left) {
      // 0 <= index < cycle: the record's fields are its bits.
      const uint32_t to = static_cast<uint32_t>(index + n);
      r->w = static_cast<int32_t>(to & 3);
      r->o = static_cast<int32_t>(to >> 2 & 3);
      r->s = to >= 16;
      return false;
    }
    n -= left;
    *r = GardenPlanStep_t{0, 0, false};
    // The whole cycles of digit 0 still to come each carry one into digit 1;
    // as long as that does not wrap it, the carry changes its record only,
    // so those carries are made at once, before the one of this wrap. This
    // takes long skips from one step per cycle of digit 0 to one per cycle
    // of digit 1.
    if (digits > 1 && n >= cycle && pos[1] != 0) {
      GardenPlanStep_t* d = &step[pos[1]];
      const int64_t at = d->w + 6 * d->o + (sun && d->s ? 36 : 0);
      // The cycle is 16 or 32: a shift, where a division takes tens of
      // cycles on each carry of a long skip.
      static_assert(Digit0Values(false) == 16 && Digit0Values(true) == 32, "shift by 4 or 5");
      const int64_t more = std::min<int64_t>(n >> (sun ? 5 : 4), DigitValues(sun) - 1 - at);
      if (more > 0) {
        const int64_t to = at + more;
        d->w = static_cast<int32_t>(to % 6);
        d->o = static_cast<int32_t>(to / 6 % 6);
        if (sun) d->s = to >= 36;
        n -= more * cycle;
      }
    }
    if (CarryIntoDigits(sun, digits)) return true;
    if (digits > 2 && n >= cycle * DigitValues(sun)) n = CarryCyclesOfDigitOne(n, sun);
  }
  return false;
}

int64_t Cgarden_steps::CarryCyclesOfDigitOne(int64_t n, bool sun) {
  // Digits 0 and 1 at their first values, digit 1 below digit 2: each whole
  // cycle of the two moves digit 1 one step lower (from step 1 back to just
  // below digit 2) and carries one into digit 2. While digit 2 does not
  // wrap it stays where it is, so those cycles are made at once: long skips
  // take one step per cycle of digit 2, not one per cycle of digit 1.
  const int32_t p = pos[1];
  const int32_t q = pos[2];
  const GardenPlanStep_t& one = step[p];
  if (p < 1 || p >= q || one.w != 0 || one.o != 0 || one.s) return n;
  const int64_t whole = static_cast<int64_t>(Digit0Values(sun)) * DigitValues(sun);
  GardenPlanStep_t* d = &step[q];
  const int64_t at = d->w + 6 * d->o + (sun && d->s ? 36 : 0);
  const int64_t cycles = std::min<int64_t>(n / whole, DigitValues(sun) - 1 - at);
  if (cycles <= 0) return n;
  const int64_t to = at + cycles;
  d->w = static_cast<int32_t>(to % 6);
  d->o = static_cast<int32_t>(to / 6 % 6);
  if (sun) d->s = to >= 36;
  // Steps p, p - 1, ..., 1, then q - 1, q - 2, ..., 1 again and again.
  pos[1] = cycles < p ? static_cast<int32_t>(p - cycles)
                      : static_cast<int32_t>(q - 1 - (cycles - p) % (q - 1));
  return n - cycles * whole;
}
