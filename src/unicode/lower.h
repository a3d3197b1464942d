// Unicode simple lower-case mapping of UTF-8 text, character by character: no normalisation, so
// a precomposed letter and its decomposed form stay different.
#pragma once

#include <string>
#include <string_view>

namespace tavro::unicode {

// Each character mapped to its simple lower case; each byte that is not part of valid UTF-8
// becomes U+FFFD.
std::string ToLower(std::string_view utf8);

}  // namespace tavro::unicode
