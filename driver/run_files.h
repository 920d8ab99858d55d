#ifndef THISTLE_DRIVER_RUN_FILES_H_
#define THISTLE_DRIVER_RUN_FILES_H_

#include "base/status.h"
#include "driver/cli.h"

namespace thistle {

// Fails when two of the files a run reads or writes are one, so that no
// file a user gave is written over by another: the setup, the results
// file of --report, the output, the checkpoint's files (FILE, FILE.prev,
// FILE.tmp, FILE.prev.tmp, FILE.lock), the chart, and the temporaries
// that an output written whole (--show, --report) and the chart are first
// written to (see WriteWholeFile).
// Two names are one when they name the same file (a hard link: the same
// device and inode) or lead to the same place (through symbolic links,
// also to a file not there yet). Also fails when a checkpoint file is a
// symbolic link, which its atomic replacement would not write through.
Status CheckRunFiles(const CommandLine_t& command_line);

// Makes sure descriptors 0, 1 and 2 are open, on /dev/null read-only
// where they were closed (so that writes to a closed standard output still
// fail), so that no file the run opens takes their place.
void KeepStandardStreams();

}  // namespace thistle

#endif  // THISTLE_DRIVER_RUN_FILES_H_
