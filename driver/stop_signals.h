#ifndef THISTLE_DRIVER_STOP_SIGNALS_H_
#define THISTLE_DRIVER_STOP_SIGNALS_H_

// How a run is asked to stop: SIGINT, SIGTERM and SIGHUP raise the search's
// stop flag once, and the program ends by the same signal afterwards.

#include <atomic>

namespace thistle {

// Installs SIGINT, SIGTERM and SIGHUP handlers (unless the signal is ignored) that
// only raise the returned flag (the search's stop request) and note the
// signal; a second such signal takes its default action. Call once.
const std::atomic<bool>* StopOnSignals();

// The signal that raised the flag of StopOnSignals, or 0.
int StopSignal();

}  // namespace thistle

#endif  // THISTLE_DRIVER_STOP_SIGNALS_H_
