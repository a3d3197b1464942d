// Opening font data, counting faces and taking typefaces: single fonts, collections, and data
// that holds no readable face.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

#include "skia/font_api.h"

namespace skia_test {
namespace {

// The three faces are checked below in this order, by family name (Alpha, Beta, Gamma) and by
// style name.
Bytes threeFaces() {
  return collection({simpleFace(u"Alpha", u"Regular"), simpleFace(u"Beta", u"Bold Italic"),
                     simpleFace(u"Gamma", u"Light")});
}

// Truncating a copy builds data that ends in the middle of a header or directory.
Bytes cut(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

Bytes withU16(Bytes bytes, std::size_t offset, std::uint16_t value) {
  putU16(bytes, offset, value);
  return bytes;
}

Bytes withU32(Bytes bytes, std::size_t offset, std::uint32_t value) {
  putU32(bytes, offset, value);
  return bytes;
}

// Writes `offset` into the first `faces` entries of the collection's face-offset array, whose
// entries are 4 bytes apart.
Bytes withFaceOffsets(Bytes bytes, std::size_t faces, std::uint32_t offset) {
  for (std::size_t i = 0; i < faces; ++i)
    putU32(bytes, kCollectionFirstFaceOffset + i * 4, offset);
  return bytes;
}

struct OpenCase {
  const char* name;
  Bytes font;
  int faces;  // 0: the data gives no font set
};

std::ostream& operator<<(std::ostream& out, const OpenCase& c) {
  return out << c.name;
}

// The sizes follow the headers. 12 + 16 * 2 keeps the 12-byte offset table and two 16-byte table
// records. 12 + 4 * 2 keeps a 12-byte collection header and two of the three face offsets. Both
// rows with a large face count expect 1000 faces, the cap. The last row zeroes the table count of
// the directory that starts right after a one-face collection's 16-byte header.
std::vector<OpenCase> openCases() {
  const Face face = simpleFace(u"Alpha", u"Regular");
  const Bytes single = sfnt(face);
  return {
      {"Empty", "", 0},
      {"Text", "this is a text file, not a font", 0},
      {"ShorterThanAVersionTag", Bytes("\0\1\0", 3), 0},
      {"TrueType", single, 1},
      {"OpenTypeCff", sfnt(face, tag("OTTO")), 1},
      {"AppleTrue", sfnt(face, tag("true")), 1},
      {"AppleTyp1", sfnt(face, tag("typ1")), 1},
      {"UnknownSfntVersion", sfnt(face, 0x00020000), 0},
      {"NoTables", sfnt({}), 0},
      {"DirectoryCutShort", cut(single, 12 + 16 * 2), 0},
      {"Collection", threeFaces(), 3},
      {"CollectionOfOne", collection({face}), 1},
      {"CollectionVersion3", withU16(threeFaces(), 4, 3), 0},
      {"CollectionWithoutFaces", withU32(threeFaces(), kCollectionCountOffset, 0), 0},
      {"CollectionHeaderCutShort", cut(threeFaces(), 10), 0},
      {"CollectionOffsetsCutShort", cut(threeFaces(), 12 + 4 * 2), 0},
      {"FourBillionFacesInASmallFile", withU32(threeFaces(), kCollectionCountOffset, 0xFFFFFFFF),
       0},
      {"FourBillionFacesCountedUpToTheCap", sharedDirectoryCollection(face, 0xFFFFFFFF, 1000),
       1000},
      {"MoreFacesThanTheCap", sharedDirectoryCollection(face, 1200, 1200), 1000},
      {"AllFaceOffsetsOutsideTheData", withFaceOffsets(threeFaces(), 3, 0xFFFFFF00), 0},
      {"FaceOffsetAtTheCollectionHeader", withFaceOffsets(collection({face}), 1, 0), 0},
      {"FaceDirectoryWithoutTables", withU16(collection({face}), 16 + kDirectoryNumTablesOffset, 0),
       0},
  };
}

class SkiaOpenFontSet : public testing::TestWithParam<OpenCase> {};

// A row with no faces must be refused by both openSet and styleNames. Otherwise the style list has
// one name per face, so faces - 1 commas; three faces give "Regular,Bold Italic,Light".
TEST_P(SkiaOpenFontSet, CountsTheReadableFaces) {
  const OpenCase& c = GetParam();
  const FontSet set = openSet(c.font);
  const auto styles = styleNames(c.font);
  if (c.faces == 0) {
    EXPECT_EQ(set, nullptr);
    EXPECT_EQ(styles, std::nullopt) << "style names of data that opens no font set";
    return;
  }
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(getTypefaceCount(set.get()), c.faces);
  ASSERT_TRUE(styles.has_value());
  EXPECT_EQ(std::count(styles->begin(), styles->end(), ','), c.faces - 1)
      << "one style name per face";
}

INSTANTIATE_TEST_SUITE_P(Data, SkiaOpenFontSet, testing::ValuesIn(openCases()), RowName());

TEST(SkiaOpenFontSet, RefusesMissingOrOversizedData) {
  const Bytes font = sfnt(simpleFace(u"Alpha", u"Regular"));
  EXPECT_EQ(openFontSet(nullptr, 100), nullptr);
  EXPECT_EQ(getFontStyleNamesByFontData(nullptr, 100), nullptr);
  // sfnt offsets are 32-bit: longer data is refused before a byte of it is read.
  const unsigned long tooLong = (1ul << 32) + font.size();
  EXPECT_EQ(openFontSet(font.data(), tooLong), nullptr);
  EXPECT_EQ(getFontStyleNamesByFontData(font.data(), tooLong), nullptr);
}

TEST(SkiaGetTypeface, GivesEachFaceOfACollectionInOrder) {
  const Bytes font = threeFaces();
  const FontSet set = openSet(font);
  ASSERT_NE(set, nullptr);
  const char* expected[] = {"Alpha", "Beta", "Gamma"};
  for (unsigned long i = 0; i < 3; ++i) {
    const Typeface typeface = typefaceAt(set, i);
    ASSERT_NE(typeface, nullptr) << "face " << i;
    // Each face's family text must parse to exactly one en-US entry with that face's name.
    const auto families = parseFamilies(describe(typeface.get()).familyNames.value_or(""));
    EXPECT_EQ(families, (std::vector<Family>{{expected[i], "en-US"}})) << "face " << i;
  }
  EXPECT_EQ(styleNames(font), "Regular,Bold Italic,Light");
}

TEST(SkiaGetTypeface, IsNullOutOfRange) {
  const FontSet set = openSet(threeFaces());
  ASSERT_NE(set, nullptr);
  // The 1ul << 32 index would land on face 0 if the index were cut to 32 bits.
  for (const unsigned long index : {3ul, 1000ul, 1ul << 32, ULONG_MAX}) {
    EXPECT_EQ(typefaceAt(set, index), nullptr) << "index " << index;
  }
  const FontSet capped = openSet(sharedDirectoryCollection(simpleFace(u"A", u"B"), 1200, 1200));
  ASSERT_NE(capped, nullptr);
  // Index 999 is the last face under the 1000-face cap.
  EXPECT_NE(typefaceAt(capped, 999), nullptr);
  EXPECT_EQ(typefaceAt(capped, 1000), nullptr) << "faces beyond the cap are out of range";
}

TEST(SkiaGetTypeface, IsNullForAFaceWithoutTableDirectoryAndTheOthersStay) {
  // Only the second face's offset points outside the data. The count stays 3, and the other two
  // faces still open.
  const Bytes font = withU32(threeFaces(), kCollectionFirstFaceOffset + 4, 0xFFFFFF00);
  const FontSet set = openSet(font);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(getTypefaceCount(set.get()), 3);
  EXPECT_NE(typefaceAt(set, 0), nullptr);
  EXPECT_EQ(typefaceAt(set, 1), nullptr);
  EXPECT_NE(typefaceAt(set, 2), nullptr);
  EXPECT_EQ(styleNames(font), "Regular,,Light") << "an unreadable face gives an empty name";
}

TEST(SkiaGetTypeface, ReadsTheCallersBytesWithoutCopying) {
  Bytes font = sfnt(simpleFace(u"Alpha", u"Regular"));
  const FontSet set = openSet(font);
  ASSERT_NE(set, nullptr);
  // A set made over a copy would still say "Alpha".
  const Bytes alpha = utf16be(u"Alpha");
  const std::size_t at = font.find(alpha);
  ASSERT_NE(at, Bytes::npos);
  // In UTF-16BE, 'A' is stored as 0x00 then 0x41, so at + 1 is its low byte, and the name becomes
  // "Olpha".
  font[at + 1] = 'O';
  const Typeface typeface = typefaceAt(set, 0);
  ASSERT_NE(typeface, nullptr);
  EXPECT_EQ(describe(typeface.get()).familyNames, R"([{"fontFamily":"Olpha","language":"en-US"}])");
}

TEST(SkiaGetTypeface, StaysUsableAfterItsFontSetIsReleased) {
  const Bytes font = sfnt(simpleFace(u"Alpha", u"Regular"));
  FontSet set = openSet(font);
  ASSERT_NE(set, nullptr);
  const Typeface typeface = typefaceAt(set, 0);
  ASSERT_NE(typeface, nullptr);
  // Only the set is released; `font` stays alive, and the typeface must still report its names.
  set.reset();
  EXPECT_EQ(describe(typeface.get()).familyNames, R"([{"fontFamily":"Alpha","language":"en-US"}])");
}

// Each getter returns its failure value for a null handle, and each free function accepts null.
TEST(SkiaNullHandles, GiveTheFailureValues) {
  EXPECT_EQ(getTypefaceCount(nullptr), 0);
  EXPECT_EQ(getTypeface(nullptr, 0), nullptr);
  EXPECT_EQ(getFontFamilyNames(nullptr), nullptr);
  EXPECT_EQ(getFontPostscriptName(nullptr), nullptr);
  EXPECT_EQ(getFontWeight(nullptr), 0);
  EXPECT_EQ(getFontWidth(nullptr), 0);
  EXPECT_EQ(getFontItalic(nullptr), 0);
  freeTypeface(nullptr);
  freeString(nullptr);
  freeFontSet(nullptr);
}

}  // namespace
}  // namespace skia_test
