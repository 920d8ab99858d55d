#ifndef THISTLE_DRIVER_TEXT_FILE_H_
#define THISTLE_DRIVER_TEXT_FILE_H_

#include <string>

#include "base/status.h"

// Replaces the file at `path` by `text` (created when missing); fails naming
// the file when it cannot be opened or written whole.
Status WriteFileText(const std::string& path, const std::string& text);

#endif  // THISTLE_DRIVER_TEXT_FILE_H_
