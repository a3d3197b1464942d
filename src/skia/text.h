// Decoding of name-table strings into UTF-8, and the JSON form of texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sfnt.h"

namespace tavro::skia {

// Longer names are cut: real names are a few dozen characters, and the cap bounds what one
// hostile face can make us allocate.
inline constexpr std::size_t kMaxNameChars = 1024;

// The name-table platforms that we read.
inline constexpr std::uint16_t kPlatformUnicode = 0;
inline constexpr std::uint16_t kPlatformMac = 1;
inline constexpr std::uint16_t kPlatformWindows = 3;

// True for the encodings that we can decode: UTF-16BE on the Unicode and Windows platforms
// (Windows symbol, BMP and full repertoire), Mac Roman on the Mac platform.
bool isDecodable(std::uint16_t platform, std::uint16_t encoding);

// Valid UTF-8 without NUL characters, at most kMaxNameChars characters of the input. Unpaired
// surrogates become U+FFFD.
std::string decodeUtf16Be(ByteSpan bytes);
std::string decodeMacRoman(ByteSpan bytes);

// `text` (valid UTF-8) as a JSON string, quotes included, appended to `out`.
void appendJsonString(std::string& out, std::string_view text);

}  // namespace tavro::skia
