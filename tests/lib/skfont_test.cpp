// Describing font files against a scripted font library: the order of calls and releases, the
// diagnostic lines, the failure table and the JSON form of the records.
#include "lib/skfont.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "lib/fake_skia.h"
#include "support/process.h"

namespace tavro::lib {
namespace {

using test::Fake;
using test::FakeFace;
using test::FakeLibrary;

// Drives SkFontType, the family-name decoder and the record encoder against the scripted fake
// library that Fake() returns. Each test resets the fake and scripts its faces, count, style text
// or open hook. It then writes a file into a temporary folder owned by the fixture and checks
// three outputs together: the returned records or error, the line printed to standard output, and
// the call list the fake recorded. TearDown requires the fake's live count to be zero after every
// test, so every path, failing ones included, must give back what it took. The fake is shared
// state, so the table tests reset it before each case.
class SkFontTypeTest : public testing::Test {
 protected:
  // Each test starts from a default fake. Loops reset it again, because the fake keeps its state
  // between calls.
  void SetUp() override { Fake() = FakeLibrary{}; }
  // Runs after every test, so a path through SkFontType that leaves live above zero fails even
  // when its records and messages were right.
  void TearDown() override { EXPECT_EQ(Fake().live, 0) << "library memory not released"; }

  // A file of `size` bytes; the fake library does not look at them.
  std::string MakeFile(const std::string& name, size_t size = 64) {
    const std::string path = dir_.path() + "/" + name;
    // Writes `size` copies of 'x', so the length the library sees is known: MakeFile("Fam.ttc",
    // 100) makes the call list begin with "openFontSet 100".
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
    return path;
  }

  // Runs SkFontType and returns its result with what it wrote to standard output.
  std::pair<Result<std::vector<FontSetInfo>>, std::string> Describe(const std::string& path) {
    // Capture has to start before SkFontType runs, because its diagnostic lines go to standard
    // output. Tests check the printed line and the error message side by side.
    testing::internal::CaptureStdout();
    auto result = SkFontType(path);
    return {std::move(result), testing::internal::GetCapturedStdout()};
  }

  // Every file from MakeFile goes under this per-fixture folder.
  test::TempDir dir_;
};

TEST_F(SkFontTypeTest, CallsAndReleasesInOrderForEveryFace) {
  Fake().faces = {
      FakeFace{.family = R"([{"fontFamily":"Fam","language":"en-US"}])",
               .postscript = "Fam-Regular",
               .weight = 400,
               .width = 5,
               .italic = 0},
      FakeFace{.family = "[]", .postscript = "Fam-Bold", .weight = 700, .width = 3, .italic = 1}};
  // Two style names for two faces, so the counts match and no mismatch line is printed. Each face
  // takes its Style from its position in this list.
  Fake().styles = "Regular,Bold";
  const std::string path = MakeFile("Fam.ttc", 100);
  auto [result, out] = Describe(path);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(out, "");
  // Each face runs five getters, then frees the PostScript string before the family string (the
  // reverse of the order they were fetched), then frees the typeface.
  const std::vector<std::string> face_calls = {
      "getFontFamilyNames", "getFontPostscriptName", "getFontWeight",     "getFontWidth",
      "getFontItalic",      "freeString postscript", "freeString family", "freeTypeface"};
  // Set-level calls wrap the per-face ones. The set is opened with the file's 100 bytes, counted,
  // and its style names fetched once. Only after the last face are the style string and the set
  // freed.
  std::vector<std::string> want = {"openFontSet 100", "getTypefaceCount",
                                   "getFontStyleNamesByFontData 100", "getTypeface 0"};
  want.insert(want.end(), face_calls.begin(), face_calls.end());
  want.push_back("getTypeface 1");
  want.insert(want.end(), face_calls.begin(), face_calls.end());
  want.insert(want.end(), {"freeString styles", "freeFontSet"});
  EXPECT_EQ(Fake().calls, want);

  const auto& records = result.value();
  ASSERT_EQ(records.size(), 2u);
  // The first face's family text decodes to one entry whose fontFamily is written back under the
  // key font_family, and "[]" gives an empty array. FontName is the file name without its
  // extension, and both records share FileName and Path.
  EXPECT_EQ(EncodeFontList(records),
            "[{\"PostScript\":\"Fam-Regular\",\"FileName\":\"Fam.ttc\",\"FontName\":\"Fam\","
            "\"FamilyName\":[{\"font_family\":\"Fam\",\"language\":\"en-US\"}],\"Stretch\":5,"
            "\"Weight\":400,\"Slant\":0,\"Style\":\"Regular\",\"Path\":\"" +
                path +
                "\"},"
                "{\"PostScript\":\"Fam-Bold\",\"FileName\":\"Fam.ttc\",\"FontName\":\"Fam\","
                "\"FamilyName\":[],\"Stretch\":3,\"Weight\":700,\"Slant\":1,\"Style\":\"Bold\","
                "\"Path\":\"" +
                path + "\"}]");
}

TEST_F(SkFontTypeTest, FailureTable) {
  struct Case {
    const char* name;
    std::function<void()> script;
    const char* line;                 // the diagnostic line, "" for none
    const char* error;                // nullptr: success
    std::vector<std::string> styles;  // the Style of each record returned
  };
  // Makes n default faces. As the cases show, the default fake reports one face and the style text
  // "Regular".
  auto faces = [](int n) { return std::vector<FakeFace>(static_cast<size_t>(n)); };
  // Only the first two cases return an error. Every other failure prints its line and still
  // succeeds, with an empty list or with the records that could be built. Style text is split on
  // commas, and blanks are kept. So "A, B,C" gives A, " B" and C, which the mismatch line joins
  // with spaces as "A  B C".
  const Case cases[] = {
      {"library cannot open",
       [] { Fake().open_fails = true; },
       "sk open font return nil, fileName: f.ttf\n",
       "sk open font return nil",
       {}},
      {"no face counted",
       [] { Fake().count = 0; },
       "sk get font count return 0, fileName: f.ttf\n",
       "sk get font count return 0",
       {}},
      {"no style list",
       [] { Fake().styles.reset(); },
       "sk get font stylesName nil, fileName: f.ttf\n",
       nullptr,
       {}},
      {"more faces than style names",
       [&] { Fake().faces = faces(3), Fake().styles = "A,B"; },
       "fileName: f.ttf, fontCount: 3, not match stylesName: [A B]\n",
       nullptr,
       {}},
      {"fewer faces than style names",
       [] { Fake().styles = "A, B,C"; },
       "fileName: f.ttf, fontCount: 1, not match stylesName: [A  B C]\n",
       nullptr,
       {}},
      {"negative count never matches",
       [] { Fake().count = -1; },
       "fileName: f.ttf, fontCount: -1, not match stylesName: [Regular]\n",
       nullptr,
       {}},
      {"second of three faces has no typeface",
       [&] {
         // Face 1 of three has no typeface. It is skipped with a diagnostic, and faces 0 and 2
         // still give records with styles A and C, so one bad face drops only itself.
         Fake().faces = faces(3);
         Fake().faces[1].no_typeface = true;
         Fake().styles = "A,B,C";
       },
       "parseFont err: getTypeface nil, fileName: f.ttf\n",
       nullptr,
       {"A", "C"}},
      {"no family text",
       [] { Fake().faces[0].family.reset(); },
       "parseFont err: getFontFamilyName nil, fileName: f.ttf\n",
       nullptr,
       {}},
      {"no PostScript name",
       [] { Fake().faces[0].postscript.reset(); },
       "parseFont err: getFontPostscriptName nil, fileName: f.ttf\n",
       nullptr,
       {}},
      {"blanks after commas stay",
       [&] { Fake().faces = faces(2), Fake().styles = "Regular, Bold"; },
       "",
       nullptr,
       {"Regular", " Bold"}},
      {"empty style text gives one empty name", [] { Fake().styles = ""; }, "", nullptr, {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset before the script, so each case changes only what it names on top of the default
    // one-face fake.
    Fake() = FakeLibrary{};
    c.script();
    // Every case uses the name f.ttf, so each diagnostic line ends in "fileName: f.ttf".
    auto [result, out] = Describe(MakeFile("f.ttf"));
    EXPECT_EQ(out, c.line);
    if (c.error != nullptr) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message, c.error);
    } else {
      ASSERT_TRUE(result.has_value());
      std::vector<std::string> styles;
      for (const auto& r : result.value())
        styles.push_back(r.Style);
      EXPECT_EQ(styles, c.styles);
    }
    // Early failures must release everything too, not just the successful runs.
    EXPECT_EQ(Fake().live, 0);
    // Once the set was opened, freeFontSet has to be the last call, whatever failed after it. When
    // the open itself failed, there is no set to free.
    if (!Fake().calls.empty() && Fake().calls.front().starts_with("openFontSet") &&
        !Fake().open_fails) {
      EXPECT_EQ(Fake().calls.back(), "freeFontSet");
    }
  }
}

TEST_F(SkFontTypeTest, FilesThatCannotBeReadNeverReachTheLibrary) {
  // Four paths that cannot be read as fonts: a folder, a FIFO, a missing file and an empty file.
  const std::string folder = dir_.path() + "/folder.ttf";
  std::filesystem::create_directory(folder);
  const std::string fifo = dir_.path() + "/pipe.ttf";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string missing = dir_.path() + "/missing.ttf";
  const std::string empty = MakeFile("empty.otf", 0);
  struct Case {
    std::string path;
    std::string line;
    std::string error;
  };
  // The empty path is the only case that succeeds, with no records and nothing printed. Read
  // errors are prefixed with "SkFontType.ReadFile err:". The empty file reports the same message
  // as a failed library open, yet never calls the library.
  const Case cases[] = {
      {"", "", ""},
      {missing,
       "SkFontType.ReadFile err: open " + missing +
           ": No such file or directory, fileName: missing.ttf\n",
       "open " + missing + ": No such file or directory"},
      {folder,
       "SkFontType.ReadFile err: read " + folder + ": Is a directory, fileName: folder.ttf\n",
       "read " + folder + ": Is a directory"},
      // A FIFO would block a read until a writer comes; it is refused at once.
      {fifo, "SkFontType.ReadFile err: read " + fifo + ": not a regular file, fileName: pipe.ttf\n",
       "read " + fifo + ": not a regular file"},
      {empty, "sk open font return nil, fileName: empty.otf\n", "sk open font return nil"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Fake() = FakeLibrary{};
    auto [result, out] = Describe(c.path);
    EXPECT_EQ(out, c.line);
    if (c.error.empty()) {
      ASSERT_TRUE(result.has_value());
      EXPECT_TRUE(result->empty());
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message, c.error);
    }
    // No case may reach the library, not even the empty file.
    EXPECT_TRUE(Fake().calls.empty()) << Fake().calls.front();
  }
}

TEST_F(SkFontTypeTest, NamesComeFromTheLastPathComponent) {
  // The parent folder's name holds a dot, so a name taken from the whole path, rather than from
  // its last component, would show up here.
  const std::filesystem::path sub = std::filesystem::path(dir_.path()) / "a.dir";
  std::filesystem::create_directory(sub);
  struct Case {
    const char* file;
    const char* font_name;
  };
  // Only the last extension is dropped: My.Font.v2.ttf keeps My.Font.v2, a name that is only an
  // extension after a leading dot becomes empty, and a trailing dot is removed.
  for (const Case& c : {Case{"My.Font.v2.ttf", "My.Font.v2"}, Case{"NoExtension", "NoExtension"},
                        Case{".hidden", ""}, Case{"trailing.", "trailing"}}) {
    Fake() = FakeLibrary{};
    const std::string path = (sub / c.file).string();
    std::ofstream(path) << "bytes";
    auto [result, out] = Describe(path);
    ASSERT_TRUE(result.has_value()) << c.file;
    ASSERT_EQ(result->size(), 1u) << c.file;
    EXPECT_EQ(result->front().FileName, c.file);
    EXPECT_EQ(result->front().FontName, c.font_name);
    EXPECT_EQ(result->front().Path, path);
  }
}

TEST_F(SkFontTypeTest, AFileCutShortWhileBeingReadIsAnErrorNotACrash) {
  // Three pages of 4096 bytes, so the mapping reaches well past the point where the truncated file
  // ends.
  const std::string path = MakeFile("shrinking.ttf", 3 * 4096);
  // The hook runs while the library holds the mapped bytes. It cuts the file to zero and then
  // reads the last byte, which faults. SkFontType has to turn that fault into the error checked
  // below.
  Fake().on_open = [&](const char* data, unsigned long length) {
    // Another program truncates the file; the next touch of the mapping faults.
    ASSERT_EQ(::truncate(path.c_str(), 0), 0);
    // volatile keeps the read from being removed, so the faulting access really happens.
    volatile char last = data[length - 1];
    (void)last;
  };
  auto [result, out] = Describe(path);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "read " + path + ": file changed while being read");
  EXPECT_EQ(out, "SkFontType.ReadFile err: read " + path +
                     ": file changed while being read, fileName: shrinking.ttf\n");

  // The guard is gone afterwards: the next file is described as usual.
  Fake() = FakeLibrary{};
  auto [next, next_out] = Describe(MakeFile("next.ttf"));
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->size(), 1u);
}

TEST_F(SkFontTypeTest, AFileCutShortAmidARunOfFilesFailsAloneAndTheRunGoesOn) {
  // Many more files than a thread keeps mapped, of sizes on both sides of a page boundary.
  std::vector<std::string> paths;
  // Sizes run from 8172 to 8211 bytes, so the files end on both sides of the 8192-byte boundary of
  // two pages.
  for (size_t i = 0; i < 40; ++i)
    paths.push_back(MakeFile("f" + std::to_string(i) + ".ttf", 2 * 4096 - 20 + i));
  // The cut file sits mid-run, with normal files described both before and after it.
  const size_t cut = 21;
  for (size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    Fake() = FakeLibrary{};
    // Checking the length and the first and last bytes catches a mapping that is too short or left
    // over from a different file.
    Fake().on_open = [&](const char* data, unsigned long length) {
      EXPECT_EQ(length, 2 * 4096 - 20 + i);
      EXPECT_EQ(data[0], 'x');
      if (i == cut) {
        ASSERT_EQ(::truncate(paths[i].c_str(), 0), 0);
      }
      // Reading through a volatile pointer forces the last byte to be touched, which faults for
      // the cut file.
      EXPECT_EQ(static_cast<const volatile char*>(data)[length - 1], 'x');
    };
    auto [result, out] = Describe(paths[i]);
    if (i == cut) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message, "read " + paths[i] + ": file changed while being read");
    } else {
      ASSERT_TRUE(result.has_value()) << result.error().message;
      EXPECT_EQ(result->size(), 1u);
      EXPECT_EQ(out, "");
    }
    EXPECT_EQ(Fake().live, 0);
  }
}

TEST(FamilyNamesTest, DecodesLeniently) {
  using Names = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    std::string text;
    Names want;
  };
  // Some texts give no entries at all: malformed ones, trailing text, a raw carriage return or tab
  // inside a string, a top-level value that is not an array, too-deep nesting, or empty text. Line
  // feeds are removed everywhere, even inside names. Member names match without regard to case.
  // The last string value wins, and values that are not strings are ignored. An element that is
  // not an object gives an empty pair. Bad UTF-8 and lone surrogates become one replacement
  // character per bad unit.
  const Case cases[] = {
      {"plain",
       R"([{"fontFamily":"A","language":"en"},{"fontFamily":"B","language":"ja"}])",
       {{"A", "en"}, {"B", "ja"}}},
      {"line feeds anywhere, also inside names",
       "[\n{\"font\nFamily\":\"Ro\nboto\",\n\"language\":\"en\"}\n]",
       {{"Roboto", "en"}}},
      {"white space around", " \t\r[]\r\n ", {}},
      {"malformed", R"([{"fontFamily":"A",}])", {}},
      {"trailing garbage", R"([] [])", {}},
      {"raw carriage return inside a string", "[{\"fontFamily\":\"A\rB\"}]", {}},
      {"raw tab inside a string", "[{\"fontFamily\":\"A\tB\"}]", {}},
      {"top level object", R"({"fontFamily":"A","language":"en"})", {}},
      {"top level string", R"("A")", {}},
      {"member names without letter case",
       R"([{"FONTFAMILY":"A","Language":"en"}])",
       {{"A", "en"}}},
      {"other members ignored", R"([{"x":1,"fontFamily":"A","y":[{}]}])", {{"A", ""}}},
      {"later string wins, non-strings do not count",
       R"([{"fontFamily":"A","fontfamily":"B","fontFamily":null,"language":7}])",
       {{"B", ""}}},
      {"elements that are not objects",
       R"([null,1,"x",[],{"fontFamily":"A"}])",
       {{"", ""}, {"", ""}, {"", ""}, {"", ""}, {"A", ""}}},
      {"escapes",
       R"([{"fontFamily":"a\"b\\c\/d\u00e9\ud83d\ude00"}])",
       {{"a\"b\\c/d\xc3\xa9\xf0\x9f\x98\x80", ""}}},
      {"lone surrogates",
       R"([{"fontFamily":"\ud83dx\ude00"}])",
       {{"\xef\xbf\xbdx\xef\xbf\xbd", ""}}},
      {"invalid UTF-8 bytes",
       "[{\"fontFamily\":\"a\xff\xc3\"}]",
       {{"a\xef\xbf\xbd\xef\xbf\xbd", ""}}},
      {"nesting too deep", std::string(2000, '[') + std::string(2000, ']'), {}},
      {"empty text", "", {}},
  };
  // Only FontFamily and Language are compared, in decoded order.
  for (const Case& c : cases) {
    Names got;
    for (const auto& f : decodeFamilyNames(c.text))
      got.emplace_back(f.FontFamily, f.Language);
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST(RecordJsonTest, EscapesEveryTextAndKeepsSigns) {
  // Every text field holds quotes, backslashes, control bytes or invalid UTF-8, and every number
  // is negative, so both escaping and signs are exercised.
  FontSetInfo info;
  info.PostScript = "A<B>&C";
  info.FileName = "q\"b\\.ttf";
  info.FontName = "q\"b\\";
  info.FamilyName = {{"Fam\x1b\n\t\r", "en"}};
  info.Stretch = FontStretch{-5};
  info.Weight = FontWeight{-400};
  info.Slant = FontSlant{-1};
  info.Style = "Bold\xff\xe2\x80\xa8/\x7f";
  info.Path = "/x/q\"b\\.ttf";
  std::string out;
  AppendJson(out, info);
  EXPECT_EQ(out,
            "{\"PostScript\":\"A\\u003cB\\u003e\\u0026C\",\"FileName\":\"q\\\"b\\\\.ttf\","
            "\"FontName\":\"q\\\"b\\\\\",\"FamilyName\":[{\"font_family\":\"Fam\\u001b\\n\\t\\r\","
            "\"language\":\"en\"}],\"Stretch\":-5,\"Weight\":-400,\"Slant\":-1,"
            "\"Style\":\"Bold\\ufffd\\u2028/\x7f\",\"Path\":\"/x/q\\\"b\\\\.ttf\"}");
  // An empty list still encodes as an array.
  EXPECT_EQ(EncodeFontList({}), "[]");
}

}  // namespace
}  // namespace tavro::lib
