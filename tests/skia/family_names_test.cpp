// getFontFamilyNames: which records make the family list, their languages, and the text of
// the names.
#include <gtest/gtest.h>
#include <unicode/uloc.h>

#include <array>
#include <set>

#include "skia/font_api.h"

namespace skia_test {
namespace {

// Builds a minimal sfnt with an OS/2 table beside the given name table.
Bytes fontWithNames(const Bytes& names) {
  return sfnt({{tag("OS/2"), os2Table(400, 5, 0)}, {tag("name"), names}});
}

// Reports "(null)" when familyNames is absent, so a missing list is distinguishable from an empty
// "[]".
std::string familiesOf(const Bytes& names) {
  return describeFirst(fontWithNames(names)).familyNames.value_or("(null)");
}

struct FamilyCase {
  // Printed by operator<< so that failure messages name the row.
  const char* name;
  Bytes names;  // the name table
  const char* expected;
};

std::ostream& operator<<(std::ostream& out, const FamilyCase& c) {
  return out << c.name;
}

// Each INSTANTIATE_TEST_SUITE_P below adds rows to this one test.
class SkiaFamilyNames : public testing::TestWithParam<FamilyCase> {};

TEST_P(SkiaFamilyNames, Are) {
  // Compares the whole JSON text, so entry order, key order and escapes must all match exactly.
  EXPECT_EQ(familiesOf(GetParam().names), GetParam().expected);
}

// Which records are chosen, and in which order.
INSTANTIATE_TEST_SUITE_P(
    Choice, SkiaFamilyNames,
    testing::Values(
        FamilyCase{"NoFamilyRecords", nameTable({win(kPostScript, u"Sans-Regular")}), "[]"},
        FamilyCase{"Family", nameTable({win(kFamily, u"Sans")}),
                   R"([{"fontFamily":"Sans","language":"en-US"}])"},
        FamilyCase{"TypographicFamilyWins",
                   nameTable({win(kFamily, u"Sans Light"), win(kTypoFamily, u"Sans")}),
                   R"([{"fontFamily":"Sans","language":"en-US"}])"},
        FamilyCase{"TypographicFamilyOnlyWhereItsLanguageHasOne",
                   nameTable({win(kFamily, u"Fam", 0x0409), win(kFamily, u"FamJ", 0x0411),
                              win(kTypoFamily, u"TypoJ", 0x0411)}),
                   R"([{"fontFamily":"Fam","language":"en-US"},)"
                   R"({"fontFamily":"TypoJ","language":"ja-JP"}])"},
        FamilyCase{"LanguagesInTableOrder",
                   nameTable({win(kFamily, u"J", 0x0411), win(kFamily, u"E", 0x0409)}),
                   R"([{"fontFamily":"J","language":"ja-JP"},)"
                   R"({"fontFamily":"E","language":"en-US"}])"},
        FamilyCase{"LanguageWithOnlyATypographicFamily",
                   nameTable({win(kFamily, u"E", 0x0409), win(kTypoFamily, u"K", 0x0412)}),
                   R"([{"fontFamily":"E","language":"en-US"},)"
                   R"({"fontFamily":"K","language":"ko-KR"}])"},
        FamilyCase{"LanguageFirstSeenInATypographicRecord",
                   nameTable({win(kTypoFamily, u"T", 0x0411), win(kFamily, u"E", 0x0409),
                              win(kFamily, u"J", 0x0411)}),
                   R"([{"fontFamily":"T","language":"ja-JP"},)"
                   R"({"fontFamily":"E","language":"en-US"}])"},
        FamilyCase{"EncodingsShareALanguage",
                   nameTable({win(kFamily, u"Bmp", 0x0409, 1), win(kFamily, u"Full", 0x0409, 10)}),
                   R"([{"fontFamily":"Bmp","language":"en-US"}])"},
        FamilyCase{"SymbolEncoding", nameTable({win(kFamily, u"Sym", 0x0409, 0)}),
                   R"([{"fontFamily":"Sym","language":"en-US"}])"},
        FamilyCase{"UndecodableWindowsEncodingCountsAsNoRecord",
                   nameTable({mac(kFamily, "Mac"), win(kFamily, u"Prc", 0x0804, 3)}),
                   R"([{"fontFamily":"Mac","language":"en"}])"},
        FamilyCase{"MacOnlyWithoutWindowsFamily",
                   nameTable({mac(kFamily, "Caf\x8E", 0), mac(kFamily, "Jp", 11),
                              win(kPostScript, u"Cafe")}),
                   R"([{"fontFamily":"Café","language":"en"},)"
                   R"({"fontFamily":"Jp","language":"ja"}])"},
        FamilyCase{"MacIgnoredBesideWindows",
                   nameTable({mac(kFamily, "Mac"), win(kFamily, u"Win")}),
                   R"([{"fontFamily":"Win","language":"en-US"}])"},
        FamilyCase{"MacTypographicFamilyWins",
                   nameTable({mac(kFamily, "M1"), mac(kTypoFamily, "M16")}),
                   R"([{"fontFamily":"M16","language":"en"}])"},
        FamilyCase{"MacNonRomanEncodingIgnored", nameTable({mac(kFamily, "\x82\xA0", 11, 1)}),
                   "[]"},
        FamilyCase{"MacThenUnicodeWhateverTheTableOrder",
                   nameTable({uni(kFamily, u"Uni"), mac(kFamily, "Mac")}),
                   R"([{"fontFamily":"Mac","language":"en"},)"
                   R"({"fontFamily":"Uni","language":"und"}])"},
        FamilyCase{"UnicodeOnly", nameTable({uni(kFamily, u"U1"), uni(kTypoFamily, u"U16")}),
                   R"([{"fontFamily":"U16","language":"und"}])"},
        FamilyCase{"UnicodeLanguageFieldIgnored", nameTable({uni(kFamily, u"U", 5)}),
                   R"([{"fontFamily":"U","language":"und"}])"},
        FamilyCase{"OneEntryPerLanguageTag",
                   nameTable({mac(kFamily, "M", 200), uni(kFamily, u"U")}),
                   R"([{"fontFamily":"M","language":"und"}])"}),
    RowName());

// Languages as BCP 47 tags.
INSTANTIATE_TEST_SUITE_P(
    Language, SkiaFamilyNames,
    testing::Values(
        FamilyCase{"WindowsEnglish", nameTable({win(kFamily, u"F", 0x0409)}),
                   R"([{"fontFamily":"F","language":"en-US"}])"},
        FamilyCase{"WindowsSimplifiedChinese", nameTable({win(kFamily, u"F", 0x0804)}),
                   R"([{"fontFamily":"F","language":"zh-CN"}])"},
        FamilyCase{"WindowsTraditionalChinese", nameTable({win(kFamily, u"F", 0x0404)}),
                   R"([{"fontFamily":"F","language":"zh-Hant-TW"}])"},
        FamilyCase{"WindowsIdWithSortOrder", nameTable({win(kFamily, u"F", 0x040A)}),
                   R"([{"fontFamily":"F","language":"es-ES"}])"},
        FamilyCase{"WindowsInvariantLanguage", nameTable({win(kFamily, u"F", 0x007F)}),
                   R"([{"fontFamily":"F","language":"und"}])"},
        FamilyCase{"WindowsValencian", nameTable({win(kFamily, u"F", 0x0803)}),
                   R"([{"fontFamily":"F","language":"ca-ES-valencia"}])"},
        FamilyCase{"UnknownWindowsIdsShareUnd",
                   nameTable({win(kFamily, u"A", 0x7FFF), win(kFamily, u"B", 0x7FFE)}),
                   R"([{"fontFamily":"A","language":"und"}])"},
        FamilyCase{"StoredLanguageTag", nameTable({win(kFamily, u"F", 0x8000)}, {u"de-ch"}),
                   R"([{"fontFamily":"F","language":"de-CH"}])"},
        FamilyCase{"StoredLanguageTagOnMac",
                   nameTable({mac(kFamily, "F", 0x8001)}, {u"x", u"fr-ca"}),
                   R"([{"fontFamily":"F","language":"fr-CA"}])"},
        FamilyCase{"StoredLanguageTagMissing", nameTable({win(kFamily, u"F", 0x8001)}, {u"de"}),
                   R"([{"fontFamily":"F","language":"und"}])"},
        FamilyCase{"StoredLanguageTagInFormat0", nameTable({win(kFamily, u"F", 0x8000)}),
                   R"([{"fontFamily":"F","language":"und"}])"},
        FamilyCase{"StoredLanguageTagMalformed", nameTable({win(kFamily, u"F", 0x8000)}, {u"!!"}),
                   R"([{"fontFamily":"F","language":"und"}])"},
        FamilyCase{"MacJapanese", nameTable({mac(kFamily, "F", 11)}),
                   R"([{"fontFamily":"F","language":"ja"}])"},
        FamilyCase{"MacSimplifiedChinese", nameTable({mac(kFamily, "F", 33)}),
                   R"([{"fontFamily":"F","language":"zh-Hans"}])"},
        FamilyCase{"MacPolytonicGreek", nameTable({mac(kFamily, "F", 148)}),
                   R"([{"fontFamily":"F","language":"el-polyton"}])"},
        FamilyCase{"MacNynorsk", nameTable({mac(kFamily, "F", 151)}),
                   R"([{"fontFamily":"F","language":"nn"}])"}),
    RowName());

// Counts in UTF-16 code units. A tail outside the BMP, such as an emoji, adds two units.
Bytes longName(std::size_t units, std::u16string tail = u"") {
  return utf16be(std::u16string(units, u'x') + tail);
}

// The text of the names: decoding, JSON escapes, limits.
INSTANTIATE_TEST_SUITE_P(
    Text, SkiaFamilyNames,
    testing::Values(
        FamilyCase{"SurrogatePair", nameTable({win(kFamily, u"A\U0001F600")}),
                   "[{\"fontFamily\":\"A\xF0\x9F\x98\x80\",\"language\":\"en-US\"}]"},
        FamilyCase{"LoneSurrogate",
                   nameTable({win(kFamily,
                                  u"A\xD800"
                                  u"B")}),
                   "[{\"fontFamily\":\"A\xEF\xBF\xBD"
                   "B\",\"language\":\"en-US\"}]"},
        FamilyCase{"NulCharactersDropped",
                   nameTable({win(kFamily, std::u16string_view(u"Pad\0ded\0", 8))}),
                   R"([{"fontFamily":"Padded","language":"en-US"}])"},
        FamilyCase{"OddByteLength", nameTable({{3, 1, 0x0409, kFamily, utf16be(u"Odd") + "X"}}),
                   R"([{"fontFamily":"Odd","language":"en-US"}])"},
        FamilyCase{"JsonEscapes", nameTable({win(kFamily, u"Q\"B\\L\nR\rT\tC\x01/<")}),
                   R"([{"fontFamily":"Q\"B\\L\nR\rT\tC\u0001/<","language":"en-US"}])"},
        FamilyCase{
            "MacRomanUpperHalf", nameTable({mac(kFamily, "\xA5\xDB\xF0")}),
            "[{\"fontFamily\":\"\xE2\x80\xA2\xE2\x82\xAC\xEF\xA3\xBF\",\"language\":\"en\"}]"},
        FamilyCase{"EmptyName", nameTable({win(kFamily, u"")}),
                   R"([{"fontFamily":"","language":"en-US"}])"}),
    RowName());

TEST(SkiaFamilyNamesText, LongNamesAreCutAtWholeCharacters) {
  // Builds the record field by field with raw bytes as its text. Anything other than exactly one
  // family yields the marker.
  const auto cutAt = [](const Bytes& text) {
    const auto families = parseFamilies(familiesOf(nameTable({{3, 1, 0x0409, kFamily, text}})));
    return families && families->size() == 1 ? families->front().name : "(no family)";
  };
  // 1500 units are cut to the first 1024.
  EXPECT_EQ(cutAt(longName(1500)), std::string(1024, 'x'));
  // The 1024th unit is the first half of a pair: the cut drops it rather than leave U+FFFD.
  EXPECT_EQ(cutAt(longName(1023, u"\U0001F600")), std::string(1023, 'x'));
  // With 1022 x's the pair occupies units 1023 and 1024, so it fits and comes out as four UTF-8
  // bytes.
  EXPECT_EQ(cutAt(longName(1022, u"\U0001F600")), std::string(1022, 'x') + "\xF0\x9F\x98\x80");
}

// Overwrites the 16-bit field at offset in a copy of the table and returns the copy.
Bytes patched(Bytes names, std::size_t offset, std::uint16_t value) {
  putU16(names, offset, value);
  return names;
}

// Record i's fields start at 6 + 12 * i: length at +8, offset at +10.
constexpr std::size_t kFirstRecord = 6;

// One bad record's text offset drops only that record, and "Kept" survives. A bad storage offset
// or length empties the list. An oversized count still reads the real records. A bad language-tag
// offset falls back to "und". In the language-tag row, 6 + 12 is the end of the single record, the
// next 2 skip the tag count, and the last 2 skip the tag's length, landing on its offset.
INSTANTIATE_TEST_SUITE_P(
    DamagedTable, SkiaFamilyNames,
    testing::Values(
        FamilyCase{"RecordTextOutsideTheTable",
                   patched(nameTable({win(kFamily, u"Lost"), win(kFamily, u"Kept", 0x0411)}),
                           kFirstRecord + 10, 0xFFF0),
                   R"([{"fontFamily":"Kept","language":"ja-JP"}])"},
        FamilyCase{"RecordLengthPastTheTable",
                   patched(nameTable({win(kFamily, u"Long")}), kFirstRecord + 8, 0xFFFF), "[]"},
        FamilyCase{"StorageOffsetOutsideTheTable",
                   patched(nameTable({win(kFamily, u"Lost")}), 4, 0xFFFF), "[]"},
        FamilyCase{"CountLargerThanTheRecords",
                   patched(nameTable({win(kFamily, u"Only")}), 2, 0xFFFF),
                   R"([{"fontFamily":"Only","language":"en-US"}])"},
        FamilyCase{
            "LanguageTagOutsideTheTable",
            patched(nameTable({win(kFamily, u"F", 0x8000)}, {u"de"}), 6 + 12 + 2 + 2, 0xFFF0),
            R"([{"fontFamily":"F","language":"und"}])"},
        FamilyCase{"TableCutInsideItsHeader", Bytes("\0\0\0", 3), "[]"}),
    RowName());

TEST(SkiaFamilyNamesTable, MissingNameTableGivesAnEmptyList) {
  // A font with no name table yields "[]", not an absent list.
  const auto report = describeFirst(sfnt({{tag("OS/2"), os2Table(400, 5, 0)}}));
  EXPECT_EQ(report.familyNames, "[]");
}

TEST(SkiaFamilyNamesTable, FirstOfTwoNameTablesCounts) {
  // With two tables under the same tag, the one listed first in the directory is read.
  const Bytes font = sfnt({{tag("name"), nameTable({win(kFamily, u"First")})},
                           {tag("name"), nameTable({win(kFamily, u"Second")})}});
  EXPECT_EQ(describeFirst(font).familyNames, R"([{"fontFamily":"First","language":"en-US"}])");
}

TEST(SkiaFamilyNamesTable, LanguagesAreCapped) {
  // 128 unknown Mac codes (all "und") use up the cap; English, the 129th language, is left out.
  std::vector<NameRecord> records;
  // Codes 200 to 327 are 128 unknown Mac languages that all map to "und". The cap counts these
  // record languages, not output entries: 128 of them exclude English, while 127 leave room for it
  // as the 128th.
  for (std::uint16_t language = 200; language < 200 + 128; ++language) {
    records.push_back(mac(kFamily, "U", language));
  }
  records.push_back(mac(kFamily, "E", 0));
  EXPECT_EQ(familiesOf(nameTable(records)), R"([{"fontFamily":"U","language":"und"}])");
  // Dropping one unknown code leaves 127 plus English, which fits under the cap.
  records.erase(records.begin());
  EXPECT_EQ(familiesOf(nameTable(records)),
            R"([{"fontFamily":"U","language":"und"},{"fontFamily":"E","language":"en"}])");
}

TEST(SkiaFamilyNamesTable, TextIsCappedAtWholeEntries) {
  // 32 languages with two-letter tags and names of 1000 characters: each entry takes 1033 bytes
  // and a comma, so 31 entries fit in 32 KiB and the 32nd does not.
  std::vector<NameRecord> records;
  const std::string name(1000, 'x');
  // Codes 0 to 32 without 19 give 32 languages. Each entry is 15 bytes of opening, 1000 of name,
  // 14 of separator, 2 of tag and 2 of closing. 31 entries plus 30 commas and 2 brackets make
  // 32055 bytes; a 32nd would make 33089.
  for (std::uint16_t code = 0; code <= 32; ++code) {
    // Skipped because its tag is longer than two letters, which would change the per-entry size.
    if (code != 19) records.push_back(mac(kFamily, name, code));  // 19 is "zh-Hant"
  }
  const std::string text = familiesOf(nameTable(records));
  EXPECT_LE(text.size(), 32u * 1024);
  const auto families = parseFamilies(text);
  ASSERT_TRUE(families.has_value());
  ASSERT_EQ(families->size(), 31u);
  // The first entry comes from code 0 and the last kept one from code 31; code 32's entry is the
  // one left out.
  EXPECT_EQ(families->front(), (Family{name, "en"}));
  EXPECT_EQ(families->back(), (Family{name, "fa"}));
}

// Every language that the library writes is a BCP 47 tag in the canonical form that ICU gives.
std::string canonical(const std::string& tag) {
  // Round-trips the tag through ICU: BCP 47 to a locale ID, then back in strict mode. Because ICU
  // calls do nothing once status holds an error, a failure in either step gives "(invalid)".
  std::array<char, 200> locale{};
  std::array<char, 200> out{};
  UErrorCode status = U_ZERO_ERROR;
  uloc_forLanguageTag(tag.c_str(), locale.data(), locale.size(), nullptr, &status);
  uloc_toLanguageTag(locale.data(), out.data(), out.size(), true, &status);
  return U_SUCCESS(status) ? out.data() : "(invalid)";
}

// Every Mac language code from 0 to 255 is tried in its own font, one record each.
TEST(SkiaFamilyLanguages, MacCodesGiveCanonicalTags) {
  for (std::uint16_t code = 0; code < 256; ++code) {
    const auto families = parseFamilies(familiesOf(nameTable({mac(kFamily, "F", code)})));
    ASSERT_TRUE(families && families->size() == 1) << "code " << code;
    const std::string& language = families->front().language;
    // Only codes 0 to 94 and 128 to 151 must map to a real tag; all others must be "und".
    const bool known = code <= 94 || (code >= 128 && code <= 151);
    if (known) {
      EXPECT_NE(language, "und") << "code " << code;
      EXPECT_EQ(canonical(language), language) << "code " << code;
    } else {
      EXPECT_EQ(language, "und") << "code " << code;
    }
  }
}

// Covers every Windows ID below 0x8000 in batches of 900 per font, 37 fonts in all with the last
// holding 368.
TEST(SkiaFamilyLanguages, WindowsIdsGiveCanonicalTagsWithoutKeywords) {
  std::set<std::string> seen;
  for (std::uint32_t first = 0; first < 0x8000; first += 900) {
    std::set<std::string> inThisFont;
    std::vector<NameRecord> records;
    for (std::uint32_t id = first; id < std::min<std::uint32_t>(first + 900, 0x8000); ++id) {
      records.push_back(win(kFamily, u"F", static_cast<std::uint16_t>(id)));
    }
    const auto families = parseFamilies(familiesOf(nameTable(records)));
    ASSERT_TRUE(families.has_value()) << "ids from " << first;
    for (const Family& family : *families) {
      EXPECT_EQ(canonical(family.language), family.language);
      // No Unicode extension is allowed, so IDs with a sort order map to plain tags, as 0x040A
      // gives "es-ES".
      EXPECT_EQ(family.language.find("-u-"), std::string::npos) << family.language;
      // Within one font, two IDs with the same tag must share a single entry.
      EXPECT_TRUE(inThisFont.insert(family.language).second)
          << "one entry per tag: " << family.language;
      seen.insert(family.language);
    }
  }
  // The count is taken across all batches, so a tag repeated in different fonts counts once.
  EXPECT_GT(seen.size(), 100u) << "ICU knows a few hundred Windows languages";
}

}  // namespace
}  // namespace skia_test
