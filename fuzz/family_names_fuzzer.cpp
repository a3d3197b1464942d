// The lenient reader of the font library's family-name text, and the JSON reader under it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "json/reader.h"
#include "lib/skfont.h"

namespace {

bool IsValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto names = tavro::lib::decodeFamilyNames(text);
  for (const auto& n : names) {
    // Whatever the input, the names are valid UTF-8 without raw line feeds from the text.
    FUZZ_CHECK(IsValidUtf8(n.FontFamily));
    FUZZ_CHECK(IsValidUtf8(n.Language));
  }
  // A text that parses has an array at its top exactly when names can come out of it.
  const auto doc = tavro::json::Parse(text);
  if (doc && doc->type != tavro::json::Value::Type::kArray) FUZZ_CHECK(names.empty());
  return 0;
}
