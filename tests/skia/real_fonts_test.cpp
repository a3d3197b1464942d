// Fonts from Debian packages (scripts/bootstrap.sh installs them): TrueType, OpenType/CFF and
// a TrueType collection, as real files carry them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "skia/font_api.h"

namespace skia_test {
namespace {

// Each folder path ends with a slash, so file names can be appended directly.
const std::string kDejaVu = "/usr/share/fonts/truetype/dejavu/";
const std::string kCantarell = "/usr/share/fonts/opentype/cantarell/";
const std::string kNotoCjk = "/usr/share/fonts/opentype/noto/";

// `style` is the whole styleNames text for the file's single face; `weight`, `width` and `italic`
// are the library's numeric values for it.
struct RealCase {
  std::string path;
  const char* postscript;
  const char* family;
  const char* style;
  int weight;
  int width;
  int italic;
};

std::ostream& operator<<(std::ostream& out, const RealCase& c) {
  return out << c.path;
}

class SkiaSingleFontFile : public testing::TestWithParam<RealCase> {};

// Each file must hold exactly one face. Its family text must parse to a single en-US entry, and
// the style list must equal `style`, with no comma.
TEST_P(SkiaSingleFontFile, IsDescribed) {
  const RealCase& c = GetParam();
  const Bytes font = readFile(c.path);
  const FontSet set = openSet(font);
  ASSERT_NE(set, nullptr);
  ASSERT_EQ(getTypefaceCount(set.get()), 1);
  const Typeface typeface = typefaceAt(set, 0);
  ASSERT_NE(typeface, nullptr);
  const FaceReport report = describe(typeface.get());
  EXPECT_EQ(report.postscriptName, c.postscript);
  EXPECT_EQ(parseFamilies(report.familyNames.value_or("")),
            (std::vector<Family>{{c.family, "en-US"}}));
  EXPECT_EQ(report.weight, c.weight);
  EXPECT_EQ(report.width, c.width);
  EXPECT_EQ(report.italic, c.italic);
  EXPECT_EQ(styleNames(font), c.style);
}

INSTANTIATE_TEST_SUITE_P(
    DejaVuTrueType, SkiaSingleFontFile,
    testing::Values(
        RealCase{kDejaVu + "DejaVuSans.ttf", "DejaVuSans", "DejaVu Sans", "Book", 400, 5, 0},
        RealCase{kDejaVu + "DejaVuSans-Bold.ttf", "DejaVuSans-Bold", "DejaVu Sans", "Bold", 700, 5,
                 0},
        RealCase{kDejaVu + "DejaVuSans-ExtraLight.ttf", "DejaVuSans-ExtraLight", "DejaVu Sans",
                 "ExtraLight", 200, 5, 0},
        RealCase{kDejaVu + "DejaVuSansCondensed-Oblique.ttf", "DejaVuSansCondensed-Oblique",
                 "DejaVu Sans", "Condensed Oblique", 400, 4, 1},
        RealCase{kDejaVu + "DejaVuSansMono-BoldOblique.ttf", "DejaVuSansMono-BoldOblique",
                 "DejaVu Sans Mono", "Bold Oblique", 700, 5, 1},
        RealCase{kDejaVu + "DejaVuSerif-BoldItalic.ttf", "DejaVuSerif-BoldItalic", "DejaVu Serif",
                 "Bold Italic", 700, 5, 1}));

// Cantarell's static fonts carry the typographic family "Cantarell" beside legacy families such
// as "Cantarell Thin", and CFF outlines ("OTTO").
INSTANTIATE_TEST_SUITE_P(
    CantarellCff, SkiaSingleFontFile,
    testing::Values(RealCase{kCantarell + "Cantarell-Regular.otf", "Cantarell-Regular", "Cantarell",
                             "Regular", 400, 5, 0},
                    RealCase{kCantarell + "Cantarell-Thin.otf", "Cantarell-Thin", "Cantarell",
                             "Thin", 100, 5, 0},
                    RealCase{kCantarell + "Cantarell-ExtraBold.otf", "Cantarell-ExtraBold",
                             "Cantarell", "Extra Bold", 800, 5, 0}));

TEST(SkiaNotoCjkCollection, DescribesEveryFaceWithItsLanguages) {
  const Bytes font = readFile(kNotoCjk + "NotoSansCJK-Regular.ttc");
  const FontSet set = openSet(font);
  ASSERT_NE(set, nullptr);
  // The collection holds ten faces. The table below covers the first five, face 5 is checked on
  // its own, and index 10 must be out of range.
  ASSERT_EQ(getTypefaceCount(set.get()), 10);

  struct Expected {
    const char* postscript;
    std::vector<Family> families;
  };
  // Each face's family list follows its name table order: an English and a local-language entry,
  // in the order the records appear.
  const std::vector<Expected> expected = {
      {"NotoSansCJKjp-Regular", {{"Noto Sans CJK JP", "en-US"}, {"Noto Sans CJK JP", "ja-JP"}}},
      {"NotoSansCJKkr-Regular", {{"Noto Sans CJK KR", "en-US"}, {"Noto Sans CJK KR", "ko-KR"}}},
      {"NotoSansCJKsc-Regular", {{"Noto Sans CJK SC", "en-US"}, {"Noto Sans CJK SC", "zh-CN"}}},
      // The name table is sorted by language id, and 0x0404 comes before 0x0409.
      {"NotoSansCJKtc-Regular",
       {{"Noto Sans CJK TC", "zh-Hant-TW"}, {"Noto Sans CJK TC", "en-US"}}},
      {"NotoSansCJKhk-Regular",
       {{"Noto Sans CJK HK", "en-US"}, {"Noto Sans CJK HK", "zh-Hant-HK"}}},
  };
  for (unsigned long i = 0; i < expected.size(); ++i) {
    const Typeface typeface = typefaceAt(set, i);
    ASSERT_NE(typeface, nullptr) << "face " << i;
    const FaceReport report = describe(typeface.get());
    EXPECT_EQ(report.postscriptName, expected[i].postscript);
    EXPECT_EQ(parseFamilies(report.familyNames.value_or("")), expected[i].families);
    EXPECT_EQ(report.weight, 400);
    EXPECT_EQ(report.width, 5);
    EXPECT_EQ(report.italic, 0);
  }
  const Typeface mono = typefaceAt(set, 5);
  ASSERT_NE(mono, nullptr);
  EXPECT_EQ(describe(mono.get()).postscriptName, "NotoSansMonoCJKjp-Regular");
  EXPECT_EQ(typefaceAt(set, 10), nullptr);
  // Ten "Regular" names, one per face, joined by commas.
  EXPECT_EQ(styleNames(font),
            "Regular,Regular,Regular,Regular,Regular,Regular,Regular,Regular,"
            "Regular,Regular");
}

TEST(SkiaNotoCjkCollection, BoldFile) {
  const Bytes font = readFile(kNotoCjk + "NotoSansCJK-Bold.ttc");
  const FontSet set = openSet(font);
  ASSERT_NE(set, nullptr);
  ASSERT_EQ(getTypefaceCount(set.get()), 10);
  // Face 2 is the third face, whose PostScript name marks the SC face.
  const Typeface typeface = typefaceAt(set, 2);
  ASSERT_NE(typeface, nullptr);
  const FaceReport report = describe(typeface.get());
  EXPECT_EQ(report.postscriptName, "NotoSansCJKsc-Bold");
  EXPECT_EQ(report.weight, 700);
  // Each of the ten faces reports "Bold", and the face at index 2 reports weight 700.
  EXPECT_EQ(styleNames(font), "Bold,Bold,Bold,Bold,Bold,Bold,Bold,Bold,Bold,Bold");
}

// Every face of every installed test font gives a PostScript name, at least one family, and one
// style name; all texts are valid UTF-8.
TEST(SkiaInstalledTestFonts, EveryFaceIsDescribed) {
  // `files` counts every entry visited in the three folders. The walk is not recursive, and
  // SCOPED_TRACE adds the current path to every failure message. An ASSERT failure ends the whole
  // test, not just the current file.
  std::size_t files = 0;
  for (const std::string& folder : {kDejaVu, kCantarell, kNotoCjk}) {
    // If a folder is missing, directory_iterator throws, so the test fails instead of finding
    // nothing.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const std::string path = entry.path().string();
      SCOPED_TRACE(path);
      ++files;
      const Bytes font = readFile(path);
      const FontSet set = openSet(font);
      ASSERT_NE(set, nullptr);
      const int count = getTypefaceCount(set.get());
      ASSERT_GE(count, 1);
      const auto styles = styleNames(font);
      ASSERT_TRUE(styles.has_value());
      // The style list must hold one name per face, so count - 1 commas.
      EXPECT_EQ(std::count(styles->begin(), styles->end(), ','), count - 1);
      EXPECT_TRUE(isValidUtf8(*styles));
      for (int i = 0; i < count; ++i) {
        const Typeface typeface = typefaceAt(set, static_cast<unsigned long>(i));
        ASSERT_NE(typeface, nullptr) << "face " << i;
        const FaceReport report = describe(typeface.get());
        ASSERT_TRUE(report.postscriptName.has_value()) << "face " << i;
        EXPECT_FALSE(report.postscriptName->empty());
        const auto families = parseFamilies(report.familyNames.value_or(""));
        ASSERT_TRUE(families.has_value()) << report.familyNames.value_or("(null)");
        EXPECT_FALSE(families->empty());
        // Every family entry of every face must be valid UTF-8.
        for (const Family& family : *families)
          EXPECT_TRUE(isValidUtf8(family.name));
      }
    }
  }
  // The floor of 15 files makes the test fail when the font folders hold too few files, so a
  // partial install does not pass as a full run.
  EXPECT_GE(files, 15u) << "the test font packages are installed (scripts/bootstrap.sh)";
}

}  // namespace
}  // namespace skia_test
