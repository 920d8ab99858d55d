/*
 * Prints a season as a text table, one row per step with its action and its levels, and ends with
 * the result line.
 */
#include "view/season_table.h"

#include <string>
#include <vector>

#include "model/tick_rules.h"
#include "view/level_names.h"
#include "view/result_formats.h"

namespace thistle {

void PrintSeasonTable(const SeasonTrace_t& trace, bool exact, FILE* out) {
  // Two decimals fit 99.99 in 6 characters; a float's hex form fits in 15.
  const int width = exact ? 15 : 6;
  std::vector<std::string> actions(kSeasonSteps);
  // Steps that do not act keep an empty string, which the column's padding turns into blanks.
  for (const ListedStep_t& a : trace.plan.Listed(trace.settings.sun())) actions[a.step] = a.Token();

  fprintf(out, "%4s  %-8s", "step", "actions");
  for (int l = 0; l < kLevelCount; ++l) fprintf(out, " %*s", width, kLevelNames[l]);
  fputc('\n', out);
  for (int i = 0; i < kSeasonSteps; ++i) {
    fprintf(out, "%4d  %-8s", i, actions[i].c_str());
    // Leaves the row before trace.after is read, as steps from `grown` on have no state to show.
    if (i >= trace.grown) {
      fputs(" (not grown)\n", out);
      continue;
    }
    const Cthistle_state& plant = trace.after[i];
    for (int l = 0; l < kLevelCount; ++l) {
      const double level = plant.*g_level_field[l];
      if (exact) {
        // Hex form shows the value without rounding, since widening a float to double is exact.
        fprintf(out, " %*a", width, level);
      } else {
        fprintf(out, " %*.2f", width, level);
      }
    }
    if (i == trace.death_step) fputs("  <- died", out);
    fputc('\n', out);
  }
  PrintResultLine(trace.final_plant(), trace.plan, trace.settings.sun(), out);
}

}  // namespace thistle
