#ifndef THISTLE_BASE_MESSAGE_TEXT_H_
#define THISTLE_BASE_MESSAGE_TEXT_H_

#include <cstddef>
#include <cstdio>
#include <string>

namespace thistle {

// Text a user gave, as a message may quote it: printable ASCII as it is,
// every other byte as \xNN (so that nothing reaches a terminal raw), cut
// after `most` characters of the text with "..." added.
inline std::string QuotedText(const std::string& text, size_t most = 40) {
  std::string out;
  for (size_t i = 0; i < text.size() && i < most; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char escaped[5];
      snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    }
  }
  return text.size() > most ? out + "..." : out;
}

}  // namespace thistle

#endif  // THISTLE_BASE_MESSAGE_TEXT_H_
