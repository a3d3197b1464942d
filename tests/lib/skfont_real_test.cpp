// Describing real font files from Debian's font packages through our font library.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "lib/skfont.h"

namespace tavro::lib {
namespace {

Result<std::vector<FontSetInfo>> DescribeQuietly(const std::string& path) {
  testing::internal::CaptureStdout();
  auto r = SkFontType(path);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "") << path;
  return r;
}

TEST(SkFontTypeRealTest, SingleFontFiles) {
  struct Case {
    const char* path;
    const char* postscript;
    const char* family;
    const char* style;
    int64_t weight;
    int64_t stretch;
    int64_t slant;
  };
  const Case cases[] = {
      {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "DejaVuSans", "DejaVu Sans", "Book", 400,
       5, 0},
      {"/usr/share/fonts/truetype/dejavu/DejaVuSans-BoldOblique.ttf", "DejaVuSans-BoldOblique",
       "DejaVu Sans", "Bold Oblique", 700, 5, 1},
      // The typographic family comes before the legacy one ("DejaVu Sans Condensed").
      {"/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed.ttf", "DejaVuSansCondensed",
       "DejaVu Sans", "Condensed", 400, 4, 0},
      {"/usr/share/fonts/opentype/cantarell/Cantarell-Bold.otf", "Cantarell-Bold", "Cantarell",
       "Bold", 700, 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = DescribeQuietly(c.path);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    ASSERT_EQ(r->size(), 1u);
    const FontSetInfo& f = r->front();
    EXPECT_EQ(f.PostScript, c.postscript);
    ASSERT_FALSE(f.FamilyName.empty());
    EXPECT_EQ(f.FamilyName.front().FontFamily, c.family);
    EXPECT_EQ(f.FamilyName.front().Language, "en-US");
    EXPECT_EQ(f.Style, c.style);
    EXPECT_EQ(static_cast<int64_t>(f.Weight), c.weight);
    EXPECT_EQ(static_cast<int64_t>(f.Stretch), c.stretch);
    EXPECT_EQ(static_cast<int64_t>(f.Slant), c.slant);
    EXPECT_EQ(f.Path, c.path);
    EXPECT_EQ(f.FileName, std::filesystem::path(c.path).filename().string());
  }
}

TEST(SkFontTypeRealTest, CollectionGivesOneRecordPerFaceInFaceOrder) {
  const std::string path = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
  auto r = DescribeQuietly(path);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  ASSERT_GE(r->size(), 5u);
  std::vector<std::string> names;
  for (const auto& f : *r) {
    names.push_back(f.PostScript);
    EXPECT_EQ(f.Style, "Regular") << f.PostScript;
    EXPECT_EQ(static_cast<int64_t>(f.Weight), 400) << f.PostScript;
    EXPECT_EQ(f.FontName, "NotoSansCJK-Regular");
  }
  EXPECT_EQ(names.front(), "NotoSansCJKjp-Regular");
  // Every face has its own PostScript name.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::unique(names.begin(), names.end()), names.end());
  // Localised family names come with their languages.
  bool japanese = false;
  for (const auto& fam : r->front().FamilyName)
    japanese |= fam.Language == "ja-JP";
  EXPECT_TRUE(japanese);
}

}  // namespace
}  // namespace tavro::lib

namespace tavro::lib {
namespace {

TEST(DescribeFilesTest, ManyThreadsGiveTheBytesOfOne) {
  std::vector<std::string> files;
  for (const char* dir : {"/usr/share/fonts/truetype/dejavu", "/usr/share/fonts/opentype/cantarell",
                          "/usr/share/fonts/opentype/noto"}) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
      files.push_back(e.path());
  }
  files.push_back("/nonexistent/font.ttf");  // a file that fails keeps its place: nowhere
  std::sort(files.begin(), files.end());
  ASSERT_GT(files.size(), 10u);
  testing::internal::CaptureStdout();
  const std::string one = EncodeFontList(DescribeFiles(files, 1));
  const std::string many = EncodeFontList(DescribeFiles(files, 4));
  (void)testing::internal::GetCapturedStdout();
  EXPECT_GT(one.size(), 1000u);
  EXPECT_TRUE(one == many);

  // Streamed while being described, the answer is the same text on any number of threads.
  for (unsigned threads : {1u, 2u, 4u}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    std::string streamed;
    size_t pieces = 0;
    testing::internal::CaptureStdout();
    const bool ok = StreamFontList(
        files,
        [&](std::string_view piece) {
          streamed += piece;
          ++pieces;
          return true;
        },
        threads);
    (void)testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ok);
    EXPECT_TRUE(streamed == one);
    EXPECT_GT(pieces, 2u) << "sent in pieces, not held whole";
  }
}

// The whole answer of a streamed listing.
std::string Stream(std::vector<std::string> files, unsigned threads) {
  std::string text;
  testing::internal::CaptureStdout();
  const bool ok = StreamFontList(
      std::move(files),
      [&](std::string_view piece) {
        text += piece;
        return true;
      },
      threads);
  (void)testing::internal::GetCapturedStdout();
  EXPECT_TRUE(ok);
  return text;
}

TEST(DescribeFilesTest, StreamedAnswerOpensAndClosesRightAroundFilesWithoutFaces) {
  // Whole batches of files without faces come first, then one font, then more without.
  std::vector<std::string> files(40, "/nonexistent/font.ttf");
  files.push_back("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  files.resize(60, "/nonexistent/font.ttf");
  testing::internal::CaptureStdout();
  const std::string expected = EncodeFontList(DescribeFiles(files, 1));
  (void)testing::internal::GetCapturedStdout();
  ASSERT_TRUE(expected.starts_with("[{\"PostScript\":\"DejaVuSans\""));
  EXPECT_EQ(Stream(files, 2), expected);
  EXPECT_EQ(Stream({"/nonexistent/font.ttf"}, 1), "[]");
  EXPECT_EQ(Stream({}, 1), "[]");
}

TEST(DescribeFilesTest, StreamStopsWhenTheSinkRefuses) {
  // Two hundred batches of one real font: a refusal of the second piece ends the listing.
  const std::vector<std::string> files(3200, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    std::string sent;
    size_t calls = 0;
    testing::internal::CaptureStdout();
    const bool ok = StreamFontList(
        files,
        [&](std::string_view piece) {
          if (++calls == 2) return false;
          sent += piece;
          return true;
        },
        threads);
    (void)testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ok);
    EXPECT_EQ(calls, 2u) << "nothing is offered after the refusal, not even the closing ']'";
    EXPECT_TRUE(sent.starts_with("[{\"PostScript\":\"DejaVuSans\"")) << sent.substr(0, 20);
  }
}

size_t LinesIn(int fd) {
  std::string text(static_cast<size_t>(::lseek(fd, 0, SEEK_END)), '\0');
  const ssize_t n = ::pread(fd, text.data(), text.size(), 0);
  return n < 0 ? 0 : static_cast<size_t>(std::count(text.begin(), text.begin() + n, '\n'));
}

TEST(DescribeFilesTest, AReaderThatStopsHoldsBackTheDescribing) {
  // One font, then files that fail at once, each with one line of diagnostics: while the first
  // piece waits for the reader, the other threads describe only a window of batches ahead.
  std::vector<std::string> files(3200, "/nonexistent/font.ttf");
  files[0] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  FILE* log = std::tmpfile();
  ASSERT_NE(log, nullptr);
  const int saved_stdout = ::dup(STDOUT_FILENO);
  ASSERT_GE(::dup2(fileno(log), STDOUT_FILENO), 0);

  std::promise<void> stalled;
  std::promise<void> resume;
  std::shared_future<void> resumed = resume.get_future().share();
  std::string text;
  bool first = true;
  auto listing = std::async(std::launch::async, [&] {
    return StreamFontList(
        files,
        [&](std::string_view piece) {
          if (first) {
            first = false;
            stalled.set_value();
            resumed.wait();
          }
          text += piece;
          return true;
        },
        4);
  });
  stalled.get_future().wait();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const size_t described_while_stalled = LinesIn(fileno(log));
  resume.set_value();
  const bool ok = listing.get();
  const size_t described = LinesIn(fileno(log));
  ::dup2(saved_stdout, STDOUT_FILENO);
  ::close(saved_stdout);
  std::fclose(log);

  EXPECT_LE(described_while_stalled, 65u * 16u) << "a window of 64 batches after the first";
  EXPECT_TRUE(ok);
  EXPECT_EQ(described, 3199u);
  EXPECT_TRUE(text.starts_with("[{\"PostScript\":\"DejaVuSans\"")) << text.substr(0, 30);
  EXPECT_TRUE(text.ends_with("}]"));
}

}  // namespace
}  // namespace tavro::lib

namespace tavro::lib {
namespace {

TEST(DescribeFilesTest, RequestThreadsKeepNoFileMappingsAfterAListing) {
  // Threads that served a listing wait for other requests afterwards: pages of the files they
  // described must not stay mapped (and resident) all that time.
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& e :
       std::filesystem::directory_iterator("/usr/share/fonts/truetype/dejavu", ec)) {
    files.push_back(e.path());
  }
  ASSERT_GE(files.size(), 3u);
  files.resize(3);  // fewer than a batch: nothing would be given back by the batching alone
  testing::internal::CaptureStdout();
  const auto records = DescribeFiles(files, 1);
  (void)testing::internal::GetCapturedStdout();
  EXPECT_EQ(records.size(), 3u);
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    EXPECT_EQ(line.find("/usr/share/fonts/truetype/dejavu/"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace tavro::lib
