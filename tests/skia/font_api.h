// Owning wrappers around the font library's C interface, so that a failing assertion leaks
// nothing, and a strict reader of the family-name text.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "skia/sfnt_builder.h"
#include "skia/skia_font.h"

namespace skia_test {

struct FontSetCloser {
  void operator()(void* set) const { freeFontSet(set); }
};
struct TypefaceCloser {
  void operator()(void* typeface) const { freeTypeface(typeface); }
};
using FontSet = std::unique_ptr<void, FontSetCloser>;
using Typeface = std::unique_ptr<void, TypefaceCloser>;

FontSet openSet(const Bytes& font);
Typeface typefaceAt(const FontSet& set, unsigned long index);

// Copies a library text and releases it; nothing for NULL.
std::optional<std::string> take(char* text);

// Everything that the library reports about one face.
struct FaceReport {
  std::optional<std::string> familyNames;
  std::optional<std::string> postscriptName;
  int weight = 0;
  int width = 0;
  int italic = 0;
};
FaceReport describe(void* typeface);

// The first face of `font`; the test fails when there is none.
FaceReport describeFirst(const Bytes& font);

std::optional<std::string> styleNames(const Bytes& font);

// One entry of the family-name text.
struct Family {
  std::string name;
  std::string language;
  bool operator==(const Family&) const = default;
};
// The entries of a family-name text, or nothing when it is not exactly a JSON array of objects
// with the two string members "fontFamily" and "language".
std::optional<std::vector<Family>> parseFamilies(std::string_view json);

bool isValidUtf8(std::string_view text);

Bytes readFile(const std::string& path);

// Names a parameterised case after its row's `name`.
struct RowName {
  template <typename Row>
  std::string operator()(const Row& row) const {
    return row.param.name;
  }
};

}  // namespace skia_test
