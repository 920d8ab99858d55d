/*
 * Grows a season once while a callback keeps the plant after each step, and turns plants and plans
 * into text by letting their own FILE* printers write into memory.
 */
#include "view/season_trace.h"

#include <cstdio>
#include <cstdlib>

namespace {

// What `write(FILE*)` writes, as a string.
template <typename Fn>
std::string Written(Fn write) {
  char* buffer = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&buffer, &size);
  if (f == nullptr) return std::string();
  write(f);
  // The stream must be closed before `buffer` and `size` are read, since open_memstream brings
  // them up to date on a flush or close. The buffer is then ours to free.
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

void TraceSeason(const SeasonSettings_t& settings, const Cgarden_steps& plan, int pass,
                 SeasonTrace_t* trace) {
  trace->pass = pass;
  trace->settings = settings;
  trace->plan = plan;
  Cthistle_state plant;
  // The last call leaves `grown` one above its step, so a death at step 7 gives 8.
  trace->death_step = GrowSeason(settings, plan, &plant, [trace](int i, const Cthistle_state& p) {
    trace->after[i] = p;
    trace->grown = i + 1;
  });
}

std::string PatternText(const Cthistle_state& plant) {
  return TrimRight(Written([&plant](FILE* f) { plant.Print(f); }));
}

std::string ListingText(const Cgarden_steps& plan, SunLevels_t sun) {
  return TrimRight(Written([&](FILE* f) { plan.Print(sun, f); }));
}

std::string ResultLineText(const Cthistle_state& plant, const Cgarden_steps& plan,
                           SunLevels_t sun) {
  return Written([&](FILE* f) { PrintResultLine(plant, plan, sun, f); });
}
