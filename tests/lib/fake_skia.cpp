/*
 * Implements the font library's C functions over the shared FakeLibrary script. Each call appends
 * its name, plus a length, index or string label, to Fake().calls and returns what the script
 * holds. Sets, typefaces and strdup'd strings handed out raise Fake().live, and the matching free
 * functions lower it, so a test can see what was never released.
 */
#include "lib/fake_skia.h"

#include <skia/skia_font.h>

#include <cstdlib>
#include <cstring>
#include <map>

namespace tavro::test {
namespace {

struct FakeSet {
  int id;
};
// Holds the face index that the attribute getters use to look the face up in Fake().faces.
struct FakeTypeface {
  size_t index;
};

// Maps each handed-out string to its label, so freeString can record which text was freed.
std::map<const void*, std::string>& Labels() {
  static std::map<const void*, std::string> labels;
  return labels;
}

// The copy is malloc'd by strdup, matching the std::free in freeString.
char* Text(const std::string& value, const std::string& label) {
  char* p = strdup(value.c_str());
  Labels()[p] = label;
  ++Fake().live;
  return p;
}

}  // namespace

FakeLibrary& Fake() {
  static FakeLibrary fake;
  return fake;
}

}  // namespace tavro::test

using tavro::test::Fake;

extern "C" {

FontSetPtr openFontSet(const char* data, unsigned long length) {
  Fake().calls.push_back("openFontSet " + std::to_string(length));
  // The hook runs before the failure check, so it sees the bytes even when opening fails.
  if (Fake().on_open) Fake().on_open(data, length);
  if (Fake().open_fails) return nullptr;
  ++Fake().live;
  return new tavro::test::FakeSet{1};
}

int getTypefaceCount(FontSetPtr) {
  Fake().calls.push_back("getTypefaceCount");
  // A scripted count may differ from the number of faces, for example to request indexes with no
  // face.
  return Fake().count.value_or(static_cast<int>(Fake().faces.size()));
}

TypefacePtr getTypeface(FontSetPtr, unsigned long index) {
  Fake().calls.push_back("getTypeface " + std::to_string(index));
  // An index past the faces or a face marked no_typeface gives NULL, and nothing is added to live.
  if (index >= Fake().faces.size() || Fake().faces[index].no_typeface) return nullptr;
  ++Fake().live;
  return new tavro::test::FakeTypeface{index};
}

static const tavro::test::FakeFace& FaceOf(TypefacePtr t) {
  return Fake().faces[static_cast<tavro::test::FakeTypeface*>(t)->index];
}

char* getFontFamilyNames(TypefacePtr t) {
  Fake().calls.push_back("getFontFamilyNames");
  const auto& f = FaceOf(t);
  return f.family ? tavro::test::Text(*f.family, "family") : nullptr;
}

char* getFontPostscriptName(TypefacePtr t) {
  Fake().calls.push_back("getFontPostscriptName");
  const auto& f = FaceOf(t);
  return f.postscript ? tavro::test::Text(*f.postscript, "postscript") : nullptr;
}

int getFontWeight(TypefacePtr t) {
  Fake().calls.push_back("getFontWeight");
  return FaceOf(t).weight;
}

int getFontWidth(TypefacePtr t) {
  Fake().calls.push_back("getFontWidth");
  return FaceOf(t).width;
}

int getFontItalic(TypefacePtr t) {
  Fake().calls.push_back("getFontItalic");
  return FaceOf(t).italic;
}

char* getFontStyleNamesByFontData(const char*, unsigned long length) {
  Fake().calls.push_back("getFontStyleNamesByFontData " + std::to_string(length));
  return Fake().styles ? tavro::test::Text(*Fake().styles, "styles") : nullptr;
}

void freeTypeface(TypefacePtr t) {
  Fake().calls.push_back("freeTypeface");
  --Fake().live;
  delete static_cast<tavro::test::FakeTypeface*>(t);
}

void freeString(char* text) {
  // The label is looked up before erasing, so the call names the kind of text released.
  Fake().calls.push_back("freeString " + tavro::test::Labels()[text]);
  tavro::test::Labels().erase(text);
  --Fake().live;
  std::free(text);
}

void freeFontSet(FontSetPtr set) {
  Fake().calls.push_back("freeFontSet");
  --Fake().live;
  delete static_cast<tavro::test::FakeSet*>(set);
}

}  // extern "C"
