// libFuzzer target for the font library: every entry point over arbitrary bytes, checking the
// promises that callers rely on.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "skia/skia_font.h"

namespace {

// Upper bound on the face count a font set may report; the loop below also asks for one index past
// it.
constexpr int kMaxFaces = 1000;

// Walks lead bytes and builds each code point from its continuation bytes. Lead bytes 0xC0, 0xC1
// and 0xF5 upward, and stray continuation bytes, fail at once. Example: "\xE0\x80\x80" decodes to
// 0, which is below 0x800, so this overlong form is rejected.
bool isValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 1;
    std::uint32_t code = lead;
    if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      code = lead & 0x07u;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      code = lead & 0x0Fu;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      code = lead & 0x1Fu;
    } else if (lead >= 0x80) {
      return false;
    }
    // A sequence cut off by the end of the text fails here, before any byte past the end is read.
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3Fu);
    }
    if ((length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
        (length == 4 && (code < 0x10000 || code > 0x10FFFF))) {
      return false;
    }
    i += length;
  }
  return true;
}

// The family list must be bracketed, valid UTF-8 and free of control bytes. The PostScript name
// may be null. Weight and width must fit in 16 bits, and italic must be 0, 1 or 2.
void checkFace(TypefacePtr face) {
  char* families = getFontFamilyNames(face);
  FUZZ_CHECK(families != nullptr);
  const std::string_view json(families);
  FUZZ_CHECK(json.size() >= 2 && json.front() == '[' && json.back() == ']' && isValidUtf8(json));
  // Names reach the service through a decoder that rejects raw control characters.
  for (const char c : json)
    FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20);
  freeString(families);

  char* postscript = getFontPostscriptName(face);
  // A missing PostScript name passes; only a name that is present must be valid UTF-8.
  if (postscript) FUZZ_CHECK(isValidUtf8(postscript));
  freeString(postscript);

  const int weight = getFontWeight(face);
  const int width = getFontWidth(face);
  const int italic = getFontItalic(face);
  FUZZ_CHECK(weight >= 0 && weight <= 0xFFFF && width >= 0 && width <= 0xFFFF);
  FUZZ_CHECK(italic >= 0 && italic <= 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  FontSetPtr set = openFontSet(bytes, size);
  char* styles = getFontStyleNamesByFontData(bytes, size);
  // Both entry points must agree on whether the bytes form a font: either both give a result or
  // both give null.
  FUZZ_CHECK((set == nullptr) == (styles == nullptr));
  if (set) {
    const int count = getTypefaceCount(set);
    FUZZ_CHECK(count >= 1 && count <= kMaxFaces);
    const std::string_view names(styles);
    FUZZ_CHECK(isValidUtf8(names));
    int commas = 0;
    for (const char c : names)
      commas += c == ',' ? 1 : 0;
    // Style names come comma-joined, one per face, so 3 faces need exactly 2 commas; a comma
    // inside a name would break this.
    FUZZ_CHECK(commas == count - 1);
    // One index past the end too: it must give no typeface.
    for (int i = 0; i <= count; ++i) {
      TypefacePtr face = getTypeface(set, static_cast<unsigned long>(i));
      if (!face) continue;
      FUZZ_CHECK(i < count);
      checkFace(face);
      freeTypeface(face);
    }
    freeFontSet(set);
  }
  // Runs whether or not the set opened.
  freeString(styles);
  return 0;
}
