// getFontWeight, getFontWidth and getFontItalic: OS/2 values as stored, head.macStyle without
// OS/2, and tables too short or outside the data.
#include <gtest/gtest.h>

#include "skia/font_api.h"

namespace skia_test {
namespace {

// fsSelection bits of OS/2. In the cases below, bit 9 wins over bit 0 and gives slant 2.
constexpr std::uint16_t kItalicBit = 1u << 0;
constexpr std::uint16_t kRegularBit = 1u << 6;
constexpr std::uint16_t kObliqueBit = 1u << 9;
// head.macStyle bits. Bold is used only when there is no usable OS/2, but italic also applies
// beside an upright OS/2.
constexpr std::uint16_t kMacBold = 1u << 0;
constexpr std::uint16_t kMacItalic = 1u << 1;

Table os2(std::uint16_t weight, std::uint16_t width, std::uint16_t fsSelection,
          std::size_t length = 96) {
  return {tag("OS/2"), os2Table(weight, width, fsSelection, length)};
}
Table head(std::uint16_t macStyle) {
  return {tag("head"), headTable(macStyle)};
}
Table names() {
  return {tag("name"), nameTable({win(kFamily, u"F")})};
}

struct StyleCase {
  const char* name;
  Face tables;
  int weight;
  int width;
  int italic;
};

std::ostream& operator<<(std::ostream& out, const StyleCase& c) {
  return out << c.name;
}

class SkiaStyleAttributes : public testing::TestWithParam<StyleCase> {};

// Builds a single font from the case's tables and checks its first face.
TEST_P(SkiaStyleAttributes, Are) {
  const StyleCase& c = GetParam();
  const FaceReport report = describeFirst(sfnt(c.tables));
  EXPECT_EQ(report.weight, c.weight);
  EXPECT_EQ(report.width, c.width);
  EXPECT_EQ(report.italic, c.italic);
}

// A 64-byte OS/2 still reaches fsSelection at offset 62 and counts; a 63-byte one counts as
// missing, so head decides. A head cut to 45 bytes is ignored as well, which gives the defaults
// 400, 5, 0.
INSTANTIATE_TEST_SUITE_P(
    Tables, SkiaStyleAttributes,
    testing::Values(
        StyleCase{"Regular", {os2(400, 5, kRegularBit), head(0), names()}, 400, 5, 0},
        StyleCase{"StoredValuesUnchanged", {os2(950, 9, 0), head(0)}, 950, 9, 0},
        StyleCase{"OutOfScaleValuesUnchanged", {os2(0, 0, 0)}, 0, 0, 0},
        StyleCase{"LargestValuesUnchanged", {os2(65535, 65535, 0)}, 65535, 65535, 0},
        StyleCase{"Os2WeightBeforeHeadBold", {os2(350, 3, 0), head(kMacBold)}, 350, 3, 0},
        StyleCase{"HeadBoldWithoutOs2", {head(kMacBold), names()}, 700, 5, 0},
        StyleCase{"NoOs2NoHead", {names()}, 400, 5, 0},
        StyleCase{"HeadItalicWithoutOs2", {head(kMacItalic)}, 400, 5, 1},
        StyleCase{"HeadBoldItalicWithoutOs2", {head(kMacBold | kMacItalic)}, 700, 5, 1},
        StyleCase{"Os2Italic", {os2(400, 5, kItalicBit), head(0)}, 400, 5, 1},
        StyleCase{"Os2Oblique", {os2(400, 5, kObliqueBit), head(0)}, 400, 5, 2},
        StyleCase{"ObliqueBeforeItalic", {os2(400, 5, kObliqueBit | kItalicBit)}, 400, 5, 2},
        StyleCase{
            "ObliqueBeforeHeadItalic", {os2(400, 5, kObliqueBit), head(kMacItalic)}, 400, 5, 2},
        StyleCase{
            "HeadItalicBesideUprightOs2", {os2(400, 5, kRegularBit), head(kMacItalic)}, 400, 5, 1},
        StyleCase{"Os2Version0", {os2(300, 4, kItalicBit, 78), head(0)}, 300, 4, 1},
        StyleCase{"Os2JustLongEnough", {os2(300, 4, kObliqueBit, 64)}, 300, 4, 2},
        StyleCase{"Os2TooShortCountsAsNone",
                  {os2(300, 4, kObliqueBit, 63), head(kMacBold | kMacItalic)},
                  700,
                  5,
                  1},
        StyleCase{"HeadTooShortIgnored",
                  {{tag("head"), headTable(kMacBold | kMacItalic).substr(0, 45)}},
                  400,
                  5,
                  0}),
    RowName());

// Table offsets that point outside the data count as a missing table.
struct DamagedCase {
  // Both values are written as raw 32-bit numbers into the OS/2 table record.
  const char* name;
  std::uint32_t offset;
  std::uint32_t length;
};

std::ostream& operator<<(std::ostream& out, const DamagedCase& c) {
  return out << c.name;
}

class SkiaDamagedOs2 : public testing::TestWithParam<DamagedCase> {};

TEST_P(SkiaDamagedOs2, CountsAsNoOs2) {
  // Without OS/2, head's bold gives 700 and width falls back to 5. Italic stays 0 because head
  // carries no italic bit, so any OS/2 value that leaked through would show as 300, 3 or slant 2.
  Bytes font = sfnt({os2(300, 3, kObliqueBit), head(kMacBold)});
  // The OS/2 record is the first of the directory: offset at +8, length at +12.
  putU32(font, tableRecordOffset(0, 0) + 8, GetParam().offset);
  putU32(font, tableRecordOffset(0, 0) + 12, GetParam().length);
  const FaceReport report = describeFirst(font);
  EXPECT_EQ(report.weight, 700);
  EXPECT_EQ(report.width, 5);
  EXPECT_EQ(report.italic, 0);
}

// An empty length counts as a missing table, just like offsets outside the data.
INSTANTIATE_TEST_SUITE_P(Offsets, SkiaDamagedOs2,
                         testing::Values(DamagedCase{"BeyondTheEnd", 0x10000, 96},
                                         DamagedCase{"RunningPastTheEnd", 40, 0x10000},
                                         DamagedCase{"WrappingAround", 0xFFFFFFF0, 0x20},
                                         DamagedCase{"LongestLength", 40, 0xFFFFFFFF},
                                         DamagedCase{"Empty", 40, 0}),
                         RowName());

}  // namespace
}  // namespace skia_test
