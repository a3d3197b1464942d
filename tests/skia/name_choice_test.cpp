// getFontPostscriptName and getFontStyleNamesByFontData: which record gives the name.
#include <gtest/gtest.h>

#include <algorithm>

#include "skia/font_api.h"

namespace skia_test {
namespace {

Bytes fontWithNames(const std::vector<NameRecord>& records) {
  // Weight, width and italic are fixed, so only the name records vary between rows.
  return sfnt({{tag("OS/2"), os2Table(400, 5, 0)}, {tag("name"), nameTable(records)}});
}

struct NameCase {
  const char* name;
  std::vector<NameRecord> records;
  std::optional<std::string> expected;
};

std::ostream& operator<<(std::ostream& out, const NameCase& c) {
  return out << c.name;
}

class SkiaPostscriptName : public testing::TestWithParam<NameCase> {};

TEST_P(SkiaPostscriptName, Is) {
  // An expected nullopt means the library returned a null text.
  EXPECT_EQ(describeFirst(fontWithNames(GetParam().records)).postscriptName, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Choice, SkiaPostscriptName,
    testing::Values(
        NameCase{"WindowsEnglishBeforeEarlierWindowsRecords",
                 {win(kPostScript, u"Japanese", 0x0411), win(kPostScript, u"English", 0x0409)},
                 "English"},
        NameCase{"FirstWindowsRecordWithoutEnglish",
                 {win(kPostScript, u"Japanese", 0x0411), win(kPostScript, u"Korean", 0x0412)},
                 "Japanese"},
        NameCase{
            "WindowsBeforeMac", {mac(kPostScript, "Mac"), win(kPostScript, u"Win", 0x0411)}, "Win"},
        NameCase{"MacRoman", {mac(kPostScript, "Mac\x8E", 2)}, "Mac\xC3\xA9"},
        NameCase{"UndecodableWindowsEncodingSkipped",
                 {mac(kPostScript, "Mac"), win(kPostScript, u"Prc", 0x0409, 3)},
                 "Mac"},
        NameCase{"MacNonRomanEncodingSkipped", {mac(kPostScript, "Jp", 11, 1)}, std::nullopt},
        NameCase{"UnicodePlatformNotUsed", {uni(kPostScript, u"Uni")}, std::nullopt},
        NameCase{"NoPostscriptRecord", {win(kFamily, u"Family")}, std::nullopt},
        NameCase{"EmptyRecord", {win(kPostScript, u"")}, ""}),
    RowName());

TEST(SkiaPostscriptNameTable, MissingNameTableGivesNull) {
  // With no name table at all, the PostScript name is null.
  EXPECT_EQ(describeFirst(sfnt({{tag("OS/2"), os2Table(400, 5, 0)}})).postscriptName, std::nullopt);
}

class SkiaStyleName : public testing::TestWithParam<NameCase> {};

TEST_P(SkiaStyleName, Is) {
  EXPECT_EQ(styleNames(fontWithNames(GetParam().records)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Choice, SkiaStyleName,
    testing::Values(
        NameCase{"TypographicSubfamilyWins",
                 {win(kSubfamily, u"Regular"), win(kTypoSubfamily, u"Light")},
                 "Light"},
        NameCase{"SubfamilyWithoutTypographic", {win(kSubfamily, u"Bold")}, "Bold"},
        NameCase{"WindowsEnglishFirst",
                 {win(kSubfamily, u"Gras", 0x040C), win(kSubfamily, u"Bold", 0x0409)},
                 "Bold"},
        NameCase{"FirstWindowsRecordWithoutEnglish",
                 {win(kSubfamily, u"Gras", 0x040C), win(kSubfamily, u"Fett", 0x0407)},
                 "Gras"},
        NameCase{"TypographicOnMacBeforeSubfamilyOnWindows",
                 {mac(kTypoSubfamily, "Condensed"), win(kSubfamily, u"Regular")},
                 "Condensed"},
        NameCase{"MacSubfamily", {mac(kSubfamily, "Italique", 1)}, "Italique"},
        NameCase{"CommaBecomesABlank", {win(kTypoSubfamily, u"Bold, Italic,")}, "Bold  Italic "},
        NameCase{"NoStyleRecordsGiveAnEmptyName", {win(kFamily, u"Family")}, ""},
        NameCase{"UnicodePlatformNotUsed", {uni(kSubfamily, u"Uni")}, ""}),
    RowName());

TEST(SkiaStyleNames, OnePerFaceInFaceOrderWithCommasBlanked) {
  auto face = [](std::u16string style) {
    Face tables = simpleFace(u"Family", u"ignored");
    // The last table of the face is replaced by a name table with the given typographic subfamily.
    tables.back().data = nameTable({win(kFamily, u"Family"), win(kTypoSubfamily, style)});
    return tables;
  };
  const Bytes font = collection({face(u"Regular"), face(u","), face(u"Bold,Italic"), face(u"")});
  // A lone "," becomes " ", and the empty style leaves nothing after the last comma.
  EXPECT_EQ(styleNames(font), "Regular, ,Bold Italic,");
}

TEST(SkiaStyleNames, OnePerFaceUpToTheCap) {
  const auto names =
      styleNames(sharedDirectoryCollection(simpleFace(u"Family", u"Book"), 5000, 5000));
  ASSERT_TRUE(names.has_value());
  // 999 commas mean 1000 names: the 5000 faces are cut at the cap.
  EXPECT_EQ(std::count(names->begin(), names->end(), ','), 999);
  EXPECT_EQ(names->substr(0, 10), "Book,Book,");
}

TEST(SkiaStyleNames, AreReadFromTheDataAloneEachTime) {
  // The list needs no font set, and two calls over one buffer agree.
  const Bytes font = collection({simpleFace(u"A", u"Regular"), simpleFace(u"B", u"Bold")});
  EXPECT_EQ(styleNames(font), "Regular,Bold");
  EXPECT_EQ(styleNames(font), "Regular,Bold");
}

}  // namespace
}  // namespace skia_test
