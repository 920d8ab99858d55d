/*
 * Writes a whole string to a file, reporting failures from opening, writing and closing.
 */
#include "driver/text_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

Status WriteFileText(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "w");
  if (f == nullptr) {
    return Status::Error("cannot write '" + path + "': " + strerror(errno));
  }
  const bool written = fwrite(text.data(), 1, text.size(), f) == text.size();
  // Saved because fclose may change errno; it runs even after a short write.
  const int saved = errno;
  if (fclose(f) != 0 || !written) {
    return Status::Error("cannot write '" + path + "': " + strerror(written ? errno : saved));
  }
  return Status::Ok();
}
