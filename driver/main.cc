// thistle-search: the command-line front end. Everything else is in the
// library; this file runs the program and ends as it says.
#include <signal.h>

#include <cstdio>
#include <new>

#include "driver/cli.h"
#include "driver/program.h"

int main(int argc, char** argv) {
  int sig = 0;
  int status;
  try {
    status = thistle::RunProgram(argc, argv, thistle::ProgramHooks_t(), &sig);
  } catch (const std::bad_alloc&) {
    fflush(stdout);
    fprintf(stderr, "%s: out of memory\n", thistle::kProgramName);
    return thistle::kExitOutputFailed;
  }
  if (sig > 0) {
    // End by the signal itself, so that the caller sees the usual status
    // of a program killed by it.
    signal(sig, SIG_DFL);
    raise(sig);
  }
  return status;
}
