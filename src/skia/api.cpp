// The C entry points. Each one catches everything: an exception must never cross into a C caller.
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "face.h"
#include "sfnt.h"
#include "skia/skia_font.h"

namespace tavro::skia {
namespace {

// Owns the blob over the caller's bytes together with the face directories parsed from them; the
// blob does not copy the bytes, so they must outlive the set and every typeface made from it.
struct FontSet {
  BlobPtr file;
  FontFile layout;
};

struct Typeface {
  FacePtr face;
};

// Runs body and returns its value; any exception, such as the bad_alloc thrown by wrapBytes,
// createFace or toCString, becomes onFailure.
template <typename Result, typename Body>
Result guarded(Result onFailure, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    return onFailure;
  }
}

// Allocated with malloc so that freeString can release it with free.
char* toCString(const std::string& text) {
  auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (!copy) throw std::bad_alloc();
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

// sfnt offsets are 32-bit, and so are HarfBuzz's blob lengths.
bool acceptableLength(unsigned long length) {
  // A zero length is refused, and with a 64-bit long so is 4294967296 or anything above it.
  return length > 0 && length <= std::numeric_limits<unsigned int>::max();
}

ByteSpan asBytes(const char* data, unsigned long length) {
  return ByteSpan(reinterpret_cast<const std::uint8_t*>(data), length);
}

hb_face_t* faceOf(TypefacePtr typeface) {
  return typeface ? static_cast<Typeface*>(typeface)->face.get() : nullptr;
}

}  // namespace
}  // namespace tavro::skia

using namespace tavro::skia;

extern "C" {

FontSetPtr openFontSet(const char* data, unsigned long length) {
  return guarded<FontSetPtr>(nullptr, [&]() -> FontSetPtr {
    // The bytes are parsed before anything is allocated; data that readFontFile rejects gives
    // nullptr.
    if (!data || !acceptableLength(length)) return nullptr;
    auto layout = readFontFile(asBytes(data, length));
    if (!layout) return nullptr;
    auto set = std::make_unique<FontSet>(
        FontSet{wrapBytes(data, static_cast<unsigned int>(length)), std::move(*layout)});
    return set.release();
  });
}

int getTypefaceCount(FontSetPtr fontSet) {
  return guarded<int>(0, [&] {
    return fontSet ? static_cast<int>(static_cast<FontSet*>(fontSet)->layout.faces.size()) : 0;
  });
}

TypefacePtr getTypeface(FontSetPtr fontSet, unsigned long index) {
  return guarded<TypefacePtr>(nullptr, [&]() -> TypefacePtr {
    const auto* set = static_cast<const FontSet*>(fontSet);
    // An index past the faces, or a face whose directory could not be read, gives nullptr.
    if (!set || index >= set->layout.faces.size()) return nullptr;
    const auto& dir = set->layout.faces[index];
    if (!dir) return nullptr;
    // createFace takes its own reference on the blob, so the typeface stays usable after
    // freeFontSet, as long as the caller's bytes do.
    return new Typeface{createFace(set->file.get(), *dir)};
  });
}

char* getFontFamilyNames(TypefacePtr typeface) {
  return guarded<char*>(nullptr, [&]() -> char* {
    hb_face_t* face = faceOf(typeface);
    return face ? toCString(familyNamesOf(face)) : nullptr;
  });
}

char* getFontPostscriptName(TypefacePtr typeface) {
  return guarded<char*>(nullptr, [&]() -> char* {
    hb_face_t* face = faceOf(typeface);
    if (!face) return nullptr;
    const auto name = postscriptNameOf(face);
    // A face with no PostScript name gives nullptr, the same as a failure.
    return name ? toCString(*name) : nullptr;
  });
}

int getFontWeight(TypefacePtr typeface) {
  return guarded<int>(0, [&] {
    hb_face_t* face = faceOf(typeface);
    return face ? weightOf(face) : 0;
  });
}

int getFontWidth(TypefacePtr typeface) {
  return guarded<int>(0, [&] {
    hb_face_t* face = faceOf(typeface);
    return face ? widthOf(face) : 0;
  });
}

int getFontItalic(TypefacePtr typeface) {
  return guarded<int>(0, [&] {
    hb_face_t* face = faceOf(typeface);
    return face ? italicOf(face) : 0;
  });
}

char* getFontStyleNamesByFontData(const char* data, unsigned long length) {
  return guarded<char*>(nullptr, [&]() -> char* {
    if (!data || !acceptableLength(length)) return nullptr;
    const auto layout = readFontFile(asBytes(data, length));
    if (!layout) return nullptr;
    // This blob lives only for the call; each face made from it is a temporary freed before the
    // next one.
    const BlobPtr file = wrapBytes(data, static_cast<unsigned int>(length));
    std::string names;
    // One slot per face, comma-separated; a face without a directory leaves its slot empty, so
    // three faces with the second unreadable give "Regular,,Bold".
    for (std::size_t i = 0; i < layout->faces.size(); ++i) {
      if (i > 0) names.push_back(',');
      if (!layout->faces[i]) continue;
      std::string name = styleNameOf(createFace(file.get(), *layout->faces[i]).get());
      // The list is split at every comma, so a comma inside a name would shift every later face.
      for (char& c : name) {
        if (c == ',') c = ' ';
      }
      names += name;
    }
    return toCString(names);
  });
}

// Deleting nullptr does nothing, so a null handle is accepted here, as it is by freeString and
// freeFontSet.
void freeTypeface(TypefacePtr typeface) {
  delete static_cast<Typeface*>(typeface);
}

void freeString(char* text) {
  std::free(text);
}

void freeFontSet(FontSetPtr fontSet) {
  delete static_cast<FontSet*>(fontSet);
}

}  // extern "C"
