// Name-table languages as BCP 47 tags in canonical case; "und" when a language is unknown.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tavro::skia {

// A Windows language id (an LCID below 0x8000): 0x0409 is "en-US", 0x0804 "zh-CN".
std::string windowsLanguageTag(std::uint16_t lcid);

// A Macintosh language code: 0 is "en", 11 "ja", 33 "zh-Hans".
std::string macLanguageTag(std::uint16_t code);

// A tag stored in the font (name table format 1), in canonical case.
std::string canonicalLanguageTag(std::string_view tag);

}  // namespace tavro::skia
