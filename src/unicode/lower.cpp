#include "unicode/lower.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace tavro::unicode {

std::string ToLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  const auto length = static_cast<int32_t>(s.size());
  int32_t i = 0;
  while (i < length) {
    if (bytes[i] < 0x80) {  // ASCII needs no table
      const char c = static_cast<char>(bytes[i++]);
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
      continue;
    }
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) {
      // One replacement character for each byte that does not begin a valid sequence.
      i = start + 1;
      c = 0xfffd;
    } else {
      c = u_tolower(c);
    }
    uint8_t buf[U8_MAX_LENGTH];
    int32_t n = 0;
    U8_APPEND_UNSAFE(buf, n, c);  // c is a valid code point and buf holds any of them
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
  }
  return out;
}

}  // namespace tavro::unicode
