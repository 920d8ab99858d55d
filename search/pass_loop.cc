#include "search/pass_loop.h"

#include "search/search.h"

std::vector<PassSettings_t> PassesOf(const RunSettings_t& settings) {
  std::vector<PassSettings_t> passes;
  for (int pass = 1; pass <= kPassCount; ++pass) passes.emplace_back(settings, pass);
  return passes;
}

Status RunPasses(const std::vector<PassSettings_t>& passes, const SearchHooks_t& hooks,
                 ResultSink* sink, SearchState_t* state, SearchProgress_t* where,
                 const PassStep& run_pass) {
  while (!state->complete()) {
    // 1. The pass the state is in, its header first in a fresh run.
    const int pass = state->pass == 0 ? 1 : state->pass;
    if (state->pass == 0) {
      EnterPass(1, state);
      if (hooks.before_output) hooks.before_output();
      sink->BeginPass(1);
    }

    // 2. The pass itself.
    PassRun run(passes[pass - 1], hooks, sink, state);
    bool stopped = false;
    Status status = run_pass(&run, pass < kPassCount ? &passes[pass] : nullptr, &stopped);
    *where = run.Progress();
    where->interrupted = run.stopped();
    if (!status.ok()) return status;
    status = sink->Flush();
    if (!status.ok()) return status;
    if (!run.save_status().ok()) return run.save_status();
    if (stopped) break;

    // 3. A finished pass hands over to the next, header and all at once,
    //    and the state at the boundary is offered for saving.
    if (pass == kPassCount) {
      state->pass = SearchState_t::kDone;
    } else {
      EnterPass(pass + 1, state);
      if (hooks.before_output) hooks.before_output();
      sink->BeginPass(pass + 1);
      if (hooks.save) {
        status = hooks.save(*state, true);
        if (!status.ok()) return status;
      }
      // A stop asked for while the pass ended is taken here, at the
      // boundary, rather than after the next pass's first stretch.
      if (hooks.stop != nullptr && hooks.stop->load()) {
        *where = PassRun(passes[pass], hooks, sink, state).Progress();
        where->interrupted = true;
        break;
      }
    }
  }
  return sink->Flush();
}
