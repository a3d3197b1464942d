// Hostile data: truncated, bit-flipped and zero-filled fonts, broken headers and offsets, and
// concurrent use. Data is copied into buffers of its exact size, so that the address sanitizer
// sees any read past the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>
#include <thread>

#include "skia/font_api.h"

namespace skia_test {
namespace {

// Everything that the library reports about the data, or the first broken promise.
struct Outcome {
  std::string report;
  std::string violation;
};

// Runs every query the library offers on `data` and checks the results against rules that must
// hold for any input. A style list exists exactly when a set opens, and it has one comma fewer
// than the set has faces. All text must be UTF-8, weight and width must fit 0 to 65535, and slant
// must be 0 to 2. The report records every value, so tests can also compare the full results.
Outcome describeInPlace(const char* data, std::size_t size) {
  Outcome outcome;
  std::ostringstream report;
  // Only the first message is kept, so a failing test names the earliest breach rather than the
  // last one.
  auto broken = [&](const std::string& what) {
    if (outcome.violation.empty()) outcome.violation = what;
  };
  // Both queries receive the same bytes, so they must agree: either both find fonts or neither
  // does.
  const FontSet set(openFontSet(data, size));
  const auto styles = take(getFontStyleNamesByFontData(data, size));
  if (!set) {
    if (styles) broken("style names without a font set");
    outcome.report = "no font set";
    return outcome;
  }
  const int count = getTypefaceCount(set.get());
  report << "faces " << count << " styles " << styles.value_or("(null)") << "\n";
  // A set that opens with no faces, or with more than a thousand, counts as a breach.
  if (count < 1 || count > 1000) broken("face count " + std::to_string(count));
  if (!styles) {
    broken("no style names for a font set");
  } else {
    // Names are separated by commas, one per face: two faces give one comma, as in "Book,Bold".
    if (std::count(styles->begin(), styles->end(), ',') != count - 1) broken("style count");
    if (!isValidUtf8(*styles)) broken("style names not UTF-8");
  }
  // One index past the end as well: it must give NULL.
  for (int i = 0; i <= count; ++i) {
    const Typeface typeface = typefaceAt(set, static_cast<unsigned long>(i));
    if (!typeface) {
      report << i << ": none\n";
      continue;
    }
    // Reached only if typefaceAt returned a face for the index `count`.
    if (i == count) broken("a typeface past the end");
    const FaceReport face = describe(typeface.get());
    report << i << ": " << face.familyNames.value_or("(null)") << " "
           << face.postscriptName.value_or("(null)") << " " << face.weight << " " << face.width
           << " " << face.italic << "\n";
    // A missing family text counts as malformed, while a missing PostScript name is allowed and
    // printed as (null).
    if (!face.familyNames || !parseFamilies(*face.familyNames)) broken("family text malformed");
    if (face.familyNames && !isValidUtf8(*face.familyNames)) broken("family text not UTF-8");
    if (face.postscriptName && !isValidUtf8(*face.postscriptName)) broken("PostScript not UTF-8");
    if (face.weight < 0 || face.weight > 65535) broken("weight out of range");
    if (face.width < 0 || face.width > 65535) broken("width out of range");
    if (face.italic < 0 || face.italic > 2) broken("slant out of range");
  }
  outcome.report = report.str();
  return outcome;
}

Outcome describeAll(std::string_view bytes) {
  // Exactly `bytes.size()` bytes, without the slack of a std::string.
  const std::unique_ptr<char[]> buffer(new char[std::max<std::size_t>(bytes.size(), 1)]);
  // The size passed on is the true size, not the one-byte minimum the buffer gets for empty input,
  // so a read of even one byte is caught.
  std::memcpy(buffer.get(), bytes.data(), bytes.size());
  return describeInPlace(buffer.get(), bytes.size());
}

// A font that exercises every reader: a collection whose faces have format 1 name tables with
// Windows, Mac and Unicode records, OS/2 and head.
Bytes richFont() {
  // back() is the name table of simpleFace; it is replaced by a format 1 table that mixes Unicode,
  // Mac and Windows records in several languages.
  Face first = simpleFace(u"Alpha", u"Regular");
  first.back().data =
      nameTable({uni(kFamily, u"Uni"), mac(kFamily, "Mac\x8E", 0), mac(kSubfamily, "Gras", 1),
                 win(kFamily, u"Alpha", 0x0409), win(kPostScript, u"Alpha-Regular", 0x0409),
                 win(kFamily, u"Alpha J", 0x0411), win(kTypoFamily, u"Alpha Typo", 0x8000),
                 win(kTypoSubfamily, u"Book", 0x0409)},
                {u"de-CH"});
  // This face has no OS/2, so its weight and slant come from head's macStyle 3 (bold plus italic),
  // which gives 700 and 1 in the report.
  Face second = {{tag("head"), headTable(3)},
                 {tag("name"), nameTable({mac(kFamily, "Beta"), mac(kSubfamily, "Bold"),
                                          mac(kPostScript, "Beta-Bold")})}};
  return collection({first, second});
}

TEST(SkiaHostileData, TheRichFontIsDescribedInFull) {
  // The corruption tests below are only as good as the reach of this font.
  const Outcome outcome = describeAll(richFont());
  EXPECT_EQ(outcome.violation, "");
  // Face 0 lists only its Windows family records; language 0x8000 appears as de-CH, the first
  // format 1 tag. Index 2, one past the end, gives none.
  EXPECT_EQ(outcome.report,
            "faces 2 styles Book,Bold\n"
            "0: [{\"fontFamily\":\"Alpha\",\"language\":\"en-US\"},"
            "{\"fontFamily\":\"Alpha J\",\"language\":\"ja-JP\"},"
            "{\"fontFamily\":\"Alpha Typo\",\"language\":\"de-CH\"}] Alpha-Regular 400 5 0\n"
            "1: [{\"fontFamily\":\"Beta\",\"language\":\"en\"}] Beta-Bold 700 5 1\n"
            "2: none\n");
}

// Checks every prefix from empty to the whole file, each in a buffer of its own exact size; the
// test stops at the first prefix that breaks a rule.
TEST(SkiaHostileData, EveryTruncationOfACraftedFont) {
  const Bytes font = richFont();
  for (std::size_t size = 0; size <= font.size(); ++size) {
    ASSERT_EQ(describeAll(std::string_view(font).substr(0, size)).violation, "")
        << "cut to " << size << " bytes";
  }
}

TEST(SkiaHostileData, EveryBitFlipOfACraftedFont) {
  const Bytes font = richFont();
  // Each of the size × 8 single-bit changes is made on a fresh copy; bit 10, for example, flips
  // mask 1 << 2 of byte 1.
  for (std::size_t bit = 0; bit < font.size() * 8; ++bit) {
    Bytes flipped = font;
    flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
    ASSERT_EQ(describeAll(flipped).violation, "") << "bit " << bit << " flipped";
  }
}

TEST(SkiaHostileData, ZeroFilledStretchesOfACraftedFont) {
  const Bytes font = richFont();
  // Runs of 2, 4 and 16 zero bytes are placed at every even offset where the whole run fits.
  for (const std::size_t width : {2u, 4u, 16u}) {
    for (std::size_t at = 0; at + width <= font.size(); at += 2) {
      Bytes zeroed = font;
      std::fill_n(zeroed.begin() + static_cast<std::ptrdiff_t>(at), width, '\0');
      ASSERT_EQ(describeAll(zeroed).violation, "") << width << " zeros at " << at;
    }
  }
  // A file of nothing but zeros opens no set at all.
  EXPECT_EQ(describeAll(Bytes(font.size(), '\0')).report, "no font set");
}

TEST(SkiaHostileData, TruncationsOfRealFonts) {
  // Cantarell keeps its directory, head, OS/2 and name within its first 2 KiB; the collection
  // keeps its directories in the first KiB and its tables near the end of the file.
  struct Cuts {
    const char* path;
    std::size_t everyByteUpTo;
    std::size_t cutsInLastEighth;
  };
  for (const Cuts& cuts :
       {Cuts{"/usr/share/fonts/opentype/cantarell/Cantarell-Regular.otf", 2048, 10},
        Cuts{"/usr/share/fonts/opentype/noto/NotoSerifCJK-Regular.ttc", 1024, 20}}) {
    const Bytes font = readFile(cuts.path);
    std::vector<std::size_t> sizes;
    // Every prefix shorter than everyByteUpTo, which covers the headers named in the comment
    // above.
    for (std::size_t size = 0; size < cuts.everyByteUpTo; ++size) {
      sizes.push_back(size);
    }
    // An eighth of the file split into cutsInLastEighth steps: an 8000-byte file with 10 cuts
    // gives a step of 100.
    const std::size_t step = font.size() / 8 / cuts.cutsInLastEighth;
    for (std::size_t i = 1; i <= cuts.cutsInLastEighth; ++i) {
      sizes.push_back(font.size() - i * step + i);
    }
    for (const std::size_t size : sizes) {
      ASSERT_EQ(describeAll(std::string_view(font).substr(0, size)).violation, "")
          << cuts.path << " cut to " << size << " bytes";
    }
  }
}

struct HostileCase {
  const char* name;
  Bytes font;
  const char* report;
};

std::ostream& operator<<(std::ostream& out, const HostileCase& c) {
  return out << c.name;
}

Bytes numTables(Bytes font, std::uint16_t value) {
  // A single font's directory starts at byte 0, so numTables sits at offset 4 of the file.
  putU16(font, kDirectoryNumTablesOffset, value);
  return font;
}

Bytes nameRecordField(std::size_t field, std::uint32_t value) {
  // A single font whose only table is `name`; its table record is the first.
  Bytes font = sfnt({{tag("name"), nameTable({win(kFamily, u"F"), win(kPostScript, u"P")})}});
  // `field` is a byte offset within the first table record: 8 is the table offset and 12 the
  // length, as appendDirectory writes them.
  putU32(font, tableRecordOffset(0, 0) + field, value);
  return font;
}

Bytes nameCount(std::uint16_t count) {
  Bytes names = nameTable({win(kFamily, u"F")});
  // Offset 2 of a name table holds the record count. The table holds one record, so a larger count
  // claims records past its end; the expected report still shows family F.
  putU16(names, 2, count);
  return sfnt({{tag("name"), names}});
}

class SkiaHostileHeaders : public testing::TestWithParam<HostileCase> {};

TEST_P(SkiaHostileHeaders, AreSurvived) {
  const Outcome outcome = describeAll(GetParam().font);
  EXPECT_EQ(outcome.violation, "");
  EXPECT_EQ(outcome.report, GetParam().report);
}

// A face whose name table can't be reached: an empty family list, no PostScript name, and, with no
// OS/2 or head, the defaults 400, 5 and 0.
const char* const kNoNames = "faces 1 styles \n0: [] (null) 400 5 0\n1: none\n";

INSTANTIATE_TEST_SUITE_P(
    Offsets, SkiaHostileHeaders,
    testing::Values(
        HostileCase{"NumTablesFarBeyondTheData", numTables(sfnt(simpleFace(u"F", u"S")), 0xFFFF),
                    "no font set"},
        HostileCase{"NameTableBeyondTheData", nameRecordField(8, 0x7FFFFFF0), kNoNames},
        HostileCase{"NameTableOffsetWrapsAround", nameRecordField(8, 0xFFFFFFFC), kNoNames},
        HostileCase{"NameTableLengthFourGigabytes", nameRecordField(12, 0xFFFFFFFF), kNoNames},
        HostileCase{"NameCountFarBeyondTheTable", nameCount(0xFFFF),
                    "faces 1 styles \n0: [{\"fontFamily\":\"F\",\"language\":\"en-US\"}] (null) "
                    "400 5 0\n1: none\n"},
        HostileCase{"CollectionClaimingFourBillionFaces",
                    [] {
                      Bytes font = collection({simpleFace(u"F", u"S")});
                      // The count field now claims 0xFFFFFFFF faces, while only one face offset is
                      // stored.
                      putU32(font, kCollectionCountOffset, 0xFFFFFFFF);
                      return font;
                    }(),
                    "no font set"}),
    RowName());

TEST(SkiaConcurrency, ThreadsDescribingFontsAgreeWithOneThread) {
  std::vector<Bytes> fonts = {readFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"),
                              readFile("/usr/share/fonts/opentype/cantarell/Cantarell-Bold.otf"),
                              readFile("/usr/share/fonts/opentype/noto/NotoSerifCJK-Regular.ttc"),
                              richFont()};
  // Reads the vectors' own bytes, not exact-size copies, so every thread works on the same memory.
  auto describeFont = [&](std::size_t i) {
    return describeInPlace(fonts[i].data(), fonts[i].size()).report;
  };
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < fonts.size(); ++i)
    expected.push_back(describeFont(i));

  // All threads read the same font bytes; besides sets of their own, they share one set of the
  // collection.
  const FontSet shared = openSet(fonts[2]);
  ASSERT_NE(shared, nullptr);
  constexpr int kThreads = 8;
  // Each thread writes only its own slot, and the slots are read only after join, so no lock is
  // needed.
  std::vector<std::vector<std::string>> seen(kThreads);
  std::vector<std::string> sharedSeen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round) {
        for (std::size_t f = 0; f < fonts.size(); ++f) {
          // Thread t starts at font t modulo 4, so different threads work on different fonts at
          // the same moment; the checking loop below recomputes the same pick.
          const std::size_t pick = (f + static_cast<std::size_t>(t)) % fonts.size();
          seen[t].push_back(describeFont(pick));
        }
        // Index t % 5 picks one of the five faces the shared collection is expected to have;
        // threads 5 to 7 repeat faces 0 to 2.
        const Typeface typeface(getTypeface(shared.get(), static_cast<unsigned long>(t % 5)));
        sharedSeen[t] = typeface ? describe(typeface.get()).postscriptName.value_or("") : "";
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();

  const char* sharedExpected[] = {"NotoSerifCJKjp-Regular", "NotoSerifCJKkr-Regular",
                                  "NotoSerifCJKsc-Regular", "NotoSerifCJKtc-Regular",
                                  "NotoSerifCJKhk-Regular"};
  for (int t = 0; t < kThreads; ++t) {
    // Five rounds, each covering every font once.
    ASSERT_EQ(seen[t].size(), 5 * fonts.size());
    for (std::size_t i = 0; i < seen[t].size(); ++i) {
      const std::size_t pick = (i % fonts.size() + static_cast<std::size_t>(t)) % fonts.size();
      EXPECT_EQ(seen[t][i], expected[pick]) << "thread " << t << " call " << i;
    }
    EXPECT_EQ(sharedSeen[t], sharedExpected[t % 5]);
  }
}

}  // namespace
}  // namespace skia_test
