/*
 * Test helpers over the font library's C interface. openSet and typefaceAt return owning handles,
 * and take copies a library-allocated string and then releases it. describe and describeFirst use
 * these to gather one face's names, weight, width and italic flag into a FaceReport. parseFamilies
 * checks a family-name text with FamilyReader, which keeps one cursor into a string_view that must
 * outlive it; each step either advances past what it matched or fails the whole read. isValidUtf8
 * and readFile support the tests that work on real font files.
 */
#include "skia/font_api.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace skia_test {
namespace {

// A strict reader for the one shape that the library writes.
class FamilyReader {
 public:
  explicit FamilyReader(std::string_view text) : text_(text) {}

  // Whitespace is never skipped, because consume matches one exact character, so "[ ]" fails while
  // "[]" gives an empty vector. Any byte after the closing bracket also fails, through atEnd.
  std::optional<std::vector<Family>> read() {
    std::vector<Family> families;
    if (!consume('[')) return std::nullopt;
    if (consume(']')) return atEnd() ? std::optional(families) : std::nullopt;
    do {
      auto family = readObject();
      if (!family) return std::nullopt;
      families.push_back(*family);
    } while (consume(','));
    if (!consume(']') || !atEnd()) return std::nullopt;
    return families;
  }

 private:
  bool atEnd() const { return pos_ == text_.size(); }
  // The position moves only on a match, so a failed consume leaves the cursor in place for the
  // next alternative, as with ']' in read.
  bool consume(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  std::optional<Family> readObject() {
    Family family;
    if (!consume('{')) return std::nullopt;
    auto key = readString();
    // An optional compared with a literal is unequal when it holds nothing, so a failed readString
    // also takes this return. The members must come in this order, with no others.
    if (key != "fontFamily" || !consume(':')) return std::nullopt;
    auto name = readString();
    if (!name || !consume(',')) return std::nullopt;
    key = readString();
    if (key != "language" || !consume(':')) return std::nullopt;
    auto language = readString();
    if (!language || !consume('}')) return std::nullopt;
    return Family{*name, *language};
  }

  // Bytes of 0x80 and above, such as UTF-8 sequences, are copied unchanged. Raw control bytes are
  // refused, and data that ends before the closing quote falls through to the final nullopt.
  std::optional<std::string> readString() {
    if (!consume('"')) return std::nullopt;
    std::string out;
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c == '"') return out;
      if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (pos_ >= text_.size()) return std::nullopt;
      switch (text_[pos_++]) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          // The library escapes only control characters this way.
          if (pos_ + 4 > text_.size()) return std::nullopt;
          const unsigned long code =
              std::strtoul(std::string(text_.substr(pos_, 4)).c_str(), nullptr, 16);
          if (code >= 0x20) return std::nullopt;
          out.push_back(static_cast<char>(code));
          pos_ += 4;
          break;
        }
        default:
          return std::nullopt;
      }
    }
    return std::nullopt;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

// A test shows that the set reads these bytes in place, so `font` must outlive the returned set.
FontSet openSet(const Bytes& font) {
  return FontSet(openFontSet(font.data(), font.size()));
}

Typeface typefaceAt(const FontSet& set, unsigned long index) {
  return Typeface(getTypeface(set.get(), index));
}

// The text is copied before freeString, because the library owns it.
std::optional<std::string> take(char* text) {
  if (!text) return std::nullopt;
  std::string copy(text);
  freeString(text);
  return copy;
}

// `typeface` is borrowed, not owned. A null text from the library becomes nullopt in the report.
FaceReport describe(void* typeface) {
  FaceReport report;
  report.familyNames = take(getFontFamilyNames(typeface));
  report.postscriptName = take(getFontPostscriptName(typeface));
  report.weight = getFontWeight(typeface);
  report.width = getFontWidth(typeface);
  report.italic = getFontItalic(typeface);
  return report;
}

// EXPECT is used instead of ASSERT because this function returns a value. On failure it gives a
// default report, with null names and zero numbers. The typeface is declared after the set, so it
// is destroyed first.
FaceReport describeFirst(const Bytes& font) {
  const FontSet set = openSet(font);
  EXPECT_NE(set, nullptr) << "the font does not open";
  const Typeface typeface = typefaceAt(set, 0);
  EXPECT_NE(typeface, nullptr) << "the font has no first face";
  return typeface ? describe(typeface.get()) : FaceReport{};
}

std::optional<std::string> styleNames(const Bytes& font) {
  return take(getFontStyleNamesByFontData(font.data(), font.size()));
}

std::optional<std::vector<Family>> parseFamilies(std::string_view json) {
  return FamilyReader(json).read();
}

// Each step reads one sequence, taking its length from the lead byte and six bits from each
// continuation byte. kMinimum, indexed by length, refuses overlong forms: C0 80 decodes to 0 with
// length 2, which is below 0x80, so it is refused. ED A0 80 decodes to 0xD800, a surrogate, and is
// refused too.
bool isValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (lead < 0x80) {
      length = 1;
      code = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      code = lead & 0x07;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    static constexpr std::uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kMinimum[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

Bytes readFile(const std::string& path) {
  // Opening at the end lets tellg give the file size before the buffer is allocated and the stream
  // rewound.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) throw std::runtime_error("cannot read " + path);
  Bytes bytes(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
    throw std::runtime_error("cannot read " + path);
  }
  return bytes;
}

}  // namespace skia_test
