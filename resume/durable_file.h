#ifndef THISTLE_RESUME_DURABLE_FILE_H_
#define THISTLE_RESUME_DURABLE_FILE_H_

#include <cstddef>
#include <string>

#include "base/status.h"

// What is at a path.
enum class PathKind_t { kMissing, kFile, kDirectory, kOther };
PathKind_t KindOfPath(const std::string& path);

// Reads the whole of a small regular file into *text. Fails on a file that
// cannot be opened or read, that is not a regular file, or that holds more
// than `most` bytes.
Status ReadSmallFile(const std::string& path, size_t most, std::string* text);

// Puts `text` at `path` so that a crash at any moment leaves either the old
// file or the new one, whole: it writes PATH.tmp in the same folder, syncs
// it to disk, renames it over `path` and syncs the folder.
Status WriteFileAtomically(const std::string& path, const std::string& text);

// Removes `path` if it exists; fails only when it exists and stays.
Status RemoveIfPresent(const std::string& path);

#endif  // THISTLE_RESUME_DURABLE_FILE_H_
