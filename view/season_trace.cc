#include "view/season_trace.h"

#include <cstdio>
#include <cstdlib>

#include "plan/sun_levels.h"

namespace {

// What `write(FILE*)` writes, as a string.
template <typename Fn>
std::string Written(Fn write) {
  char* buffer = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&buffer, &size);
  if (f == nullptr) return std::string();
  write(f);
  fclose(f);
  std::string text(buffer, size);
  free(buffer);
  return text;
}

std::string TrimRight(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.pop_back();
  return text;
}

}  // namespace

void TraceSeason(const Cgarden_steps& plan, int pass, SeasonTrace_t* trace) {
  trace->pass = pass;
  trace->plan = plan;
  trace->death_step = kSurvived;
  // The loop of GrowSeason, keeping the plant after each tick.
  Cthistle_state plant;
  plant.Reset();
  for (int i = 0; i < kSeasonSteps; ++i) {
    plant.Update1(&plan.step[i]);
    plant.Step40();
    trace->after[i] = plant;
    trace->grown = i + 1;
    if (plant.isDead()) {
      trace->death_step = i;
      break;
    }
  }
}

std::vector<ActingStep_t> ActingSteps(const Cgarden_steps& plan) {
  std::vector<ActingStep_t> steps;
  bool open = true;
  for (int i = 0; i < kSeasonSteps; ++i) {
    const GardenPlanStep_t& r = plan.step[i];
    if (r.s) open = !open;
    if (!(i == 0 || r.w > 0 || r.o > 0 || r.s)) continue;
    ActingStep_t a{i, r.w, r.o, r.s, open ? g_SunOpenLevel : g_SunClosedLevel, ""};
    if (r.w != 0) a.token += "w" + std::to_string(r.w);
    if (r.o != 0) a.token += "o" + std::to_string(r.o);
    if (r.s || i == 0) a.token += "s" + std::to_string(a.sun);
    steps.push_back(a);
  }
  return steps;
}

std::string PatternText(const Cthistle_state& plant) {
  return TrimRight(Written([&plant](FILE* f) { plant.Print(f); }));
}

std::string ListingText(const Cgarden_steps& plan) {
  return TrimRight(Written([&plan](FILE* f) { plan.Print(f); }));
}

std::string ResultLineText(const Cthistle_state& plant, const Cgarden_steps& plan) {
  return Written([&](FILE* f) { PrintResultLine(plant, plan, f); });
}
