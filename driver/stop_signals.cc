#include "driver/stop_signals.h"

#include <signal.h>

#include <initializer_list>

namespace thistle {

namespace {

static_assert(std::atomic<bool>::is_always_lock_free, "the stop flag is set from a signal handler");
std::atomic<bool> g_stop_requested{false};
volatile sig_atomic_t g_stop_signal = 0;

void OnStopSignal(int sig) {
  if (g_stop_signal == 0) g_stop_signal = sig;
  g_stop_requested.store(true);
  // From now on either signal ends the program at once: a user pressing
  // Ctrl-C again does not want to wait for the search to wind down.
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
}

}  // namespace

const std::atomic<bool>* StopOnSignals() {
  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  sigaddset(&action.sa_mask, SIGHUP);
  // Restart interrupted writes of result lines rather than fail them.
  action.sa_flags = SA_RESTART;
  // SIGHUP (the terminal closed) stops the run as SIGTERM does.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    // A signal ignored at start (a background job of a shell without job
    // control, nohup) stays ignored, as for any well-behaved program.
    struct sigaction before;
    if (sigaction(sig, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(sig, &action, nullptr);
  }
  return &g_stop_requested;
}

int StopSignal() { return g_stop_signal; }

}  // namespace thistle
