// JSON text output. Strings are escaped the way web clients of this service expect byte for
// byte: '<', '>' and '&' as \u escapes, U+2028 and U+2029 escaped, and every byte that is not
// part of valid UTF-8 replaced by \ufffd.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tavro::json {

// Appends `s` as a JSON string, quotes included.
void AppendString(std::string& out, std::string_view s);

// `s` as a JSON string, quotes included.
std::string Quote(std::string_view s);

// Appends a signed decimal integer.
void AppendInt(std::string& out, int64_t v);

}  // namespace tavro::json
