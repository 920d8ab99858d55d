#ifndef THISTLE_RESUME_DURABLE_FILE_H_
#define THISTLE_RESUME_DURABLE_FILE_H_

#include <cstddef>
#include <string>

#include "base/status.h"

namespace thistle {

// What is at a path.
enum class PathKind_t { kMissing, kFile, kDirectory, kOther };
PathKind_t KindOfPath(const std::string& path);

// Reads the whole of a small regular file into *text. Fails on a file that
// cannot be opened or read, that is not a regular file, or that holds more
// than `most` bytes.
Status ReadSmallFile(const std::string& path, size_t most, std::string* text);

// Creates the new file `path` for writing into *fd, never through what is
// at the name already (O_EXCL, O_NOFOLLOW): a regular file of one name
// there, a temporary a kill left, is removed first; anything else (a
// symbolic link, a file of several names, a folder) fails, saying what.
Status CreateTemporary(const std::string& path, int* fd);

// Puts `text` at `path` so that a crash at any moment leaves either the old
// file or the new one, whole: it writes PATH.tmp (made by CreateTemporary)
// in the same folder, syncs it to disk, renames it over `path` and syncs
// the folder. `path` itself is replaced, never followed.
Status WriteFileAtomically(const std::string& path, const std::string& text);

// Where `path` leads: its symbolic links followed as far as they go (to a
// name that may not be there yet), made absolute and plain. Sets
// *through_proc (when given) when the way passes through /proc, whose
// links (/dev/stdout, /dev/fd/N) lead to files already open.
std::string PathLeadsTo(const std::string& path, bool* through_proc = nullptr);

// Writes an output whole. Where `path` leads to a regular file or to
// nothing, as WriteFileAtomically there (the new file keeps the old one's
// permissions): a failure or a kill leaves the old file, or none, never
// part of the new one. Anything else (a terminal, a pipe, /dev/null,
// /dev/stdout) is written directly, from its start, as a shell's > does.
Status WriteWholeFile(const std::string& path, const std::string& text);

// The temporary WriteWholeFile(path) would write, "" when it would write
// directly.
std::string WholeFileTemporary(const std::string& path);

// Removes `path` if it exists; fails only when it exists and stays.
Status RemoveIfPresent(const std::string& path);

}  // namespace thistle

#endif  // THISTLE_RESUME_DURABLE_FILE_H_
