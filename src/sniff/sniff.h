// Content-type sniffing of a file's first bytes, after the pattern tables of the WHATWG MIME
// Sniffing Standard with the font signatures between the video and the archive rules.
#pragma once

#include <cstddef>
#include <string_view>

namespace tavro::sniff {

// How many leading bytes the rules look at.
inline constexpr size_t kSniffLength = 512;

// The content type of data whose first bytes are `head` (only the first 512 count).
std::string_view DetectContentType(std::string_view head);

}  // namespace tavro::sniff
