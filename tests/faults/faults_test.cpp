// Faults the service meets in the wild: hostile font files beside good ones, files and folders
// that change while they are read, and clients that walk away in the middle of an answer.
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include "gather/findfont.h"
#include "lib/otherlib.h"
#include "lib/signing_key.h"
#include "lib/skfont.h"
#include "main/endpoints.h"
#include "skia/sfnt_builder.h"
#include "support/process.h"
#include "support/test_server.h"
#include "support/wire.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;
namespace sb = skia_test;

// Every listing test reads this installed font with test::ReadFile, so the host running the tests
// needs the file at this exact path.
constexpr const char* kRealFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Builds a face from OS/2, head and name tables; the letter 'A' + i makes the names, so i = 2
// gives family GoodC and PostScript name GoodC-Regular, which the hostile-fonts test expects back.
sb::Face GoodFace(int i) {
  const std::u16string n = u"Good" + std::u16string(1, static_cast<char16_t>(u'A' + i));
  return {
      {sb::tag("OS/2"), sb::os2Table(400, 5, 0)},
      {sb::tag("head"), sb::headTable(0)},
      {sb::tag("name"), sb::nameTable({sb::win(sb::kFamily, n), sb::win(sb::kSubfamily, u"Regular"),
                                       sb::win(sb::kPostScript, n + u"-Regular")})}};
}

// Parent folders are created first so nested paths can be written; the stream opens in binary mode
// and truncates any file already there.
void Write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// ru_maxrss is the process's high-water mark in kilobytes on Linux and never falls, so the
// difference of two readings shows only growth of the peak between them.
int64_t PeakResidentKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Counts entries under /proc/self/fd; the iterator's own descriptor is included in each reading
// alike, and an error leaves the loop empty so the result is 0.
size_t OpenDescriptors() {
  size_t n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
    (void)e;
    ++n;
  }
  return n;
}

TEST(HostileFontsTest, GoodFontsAreListedWhateverLiesBesideThem) {
  test::TempDir dir;
  const fs::path root = dir.path();
  const std::string real = test::ReadFile(kRealFont);
  // A file this large leaves room for cuts and flips to land at many different offsets.
  ASSERT_GT(real.size(), 10000u);
  // A fixed seed makes the damaged files the same on every run.
  std::mt19937 rng(1215);
  std::set<std::string> want;
  for (int i = 0; i < 5; ++i) {
    const fs::path p = root / ("good" + std::to_string(i) + ".ttf");
    Write(p, sb::sfnt(GoodFace(i)));
    want.insert("Good" + std::string(1, static_cast<char>('A' + i)) + "-Regular");
  }
  // Each cut keeps a prefix of length 0 up to size - 1, so the file is never complete.
  for (int i = 0; i < 20; ++i) {  // cut at random points
    Write(root / ("cut" + std::to_string(i) + ".ttf"), real.substr(0, rng() % real.size()));
  }
  for (int i = 0; i < 20; ++i) {  // random bit flips
    std::string b = real;
    for (int k = 0; k < 50; ++k)
      b[rng() % b.size()] ^= static_cast<char>(1u << (rng() % 8));
    Write(root / ("flip" + std::to_string(i) + ".ttf"), b);
  }
  Write(root / "zeros.ttf", std::string(real.size(), '\0'));
  Write(root / "billions.ttc", sb::sharedDirectoryCollection(GoodFace(0), 0xFFFFFFFFu, 4));
  std::string past_end = sb::sfnt(GoodFace(1));
  // The sfnt header takes 12 bytes and each table record 16, with records sorted by tag (OS/2,
  // head, name); name is the third, its record starts at 12 + 32 = 44, and its offset field sits 8
  // bytes in, at 52.
  sb::putU32(past_end, 12 + 16 * 2 + 8, 0x7FFFFFF0u);  // the name table's offset, far away
  Write(root / "past-end.ttf", past_end);
  Write(root / "empty.otf", "");

  const int64_t peak_before = PeakResidentKiB();
  // Describing prints to standard output; the captured text is attached to each failed expectation
  // below.
  testing::internal::CaptureStdout();
  const auto records = lib::DescribeFiles(gather::ListFontFromDir(root.string()));
  const std::string lines = testing::internal::GetCapturedStdout();
  std::set<std::string> got;
  for (const auto& r : records)
    got.insert(r.PostScript);
  // got is a set, so a count of 1 means the name was described at least once.
  for (const auto& name : want)
    EXPECT_EQ(got.count(name), 1u) << name << "\n" << lines;
  // 64 * 1024 KiB allows the peak to grow by at most 64 MiB while the whole folder is described.
  EXPECT_LT(PeakResidentKiB() - peak_before, 64 * 1024) << "KiB more at the peak";
}

TEST(ChangingFoldersTest, FoldersThatVanishOrLockDuringAWalkAreSkipped) {
  test::TempDir dir;
  const fs::path root = dir.path();
  for (int i = 0; i < 20; ++i) {
    Write(root / ("d" + std::to_string(i)) / "sub" / "x.ttf", "x");
    Write(root / ("d" + std::to_string(i)) / "y.otf", "y");
  }
  std::atomic<bool> stop{false};
  // Filesystem calls take an error_code, so a folder the walk or an earlier step removed does not
  // throw in this thread.
  std::thread mutator([&] {
    std::mt19937 rng(7);
    while (!stop) {
      const fs::path d = root / ("d" + std::to_string(rng() % 20));
      std::error_code ec;
      switch (rng() % 3) {
        case 0:
          fs::remove_all(d, ec);
          Write(d / "sub" / "x.ttf", "x");
          Write(d / "y.otf", "y");
          break;
        case 1:
          // With no permissions the folder can be neither listed nor entered by an unprivileged
          // user.
          fs::permissions(d, fs::perms::none, ec);
          break;
        default:
          fs::permissions(d, fs::perms::owner_all, ec);
          break;
      }
    }
  });
  // Only complete paths to the two files written per folder may appear, however the tree changes
  // during the walk.
  for (int round = 0; round < 200; ++round) {
    for (const std::string& p : gather::ListFontFromDir(root.string())) {
      ASSERT_TRUE(p.ends_with("/sub/x.ttf") || p.ends_with("/y.otf")) << p;
    }
  }
  stop = true;
  mutator.join();
  // Permissions are restored so TempDir can remove every folder when it is destroyed.
  for (int i = 0; i < 20; ++i) {
    std::error_code ec;
    fs::permissions(root / ("d" + std::to_string(i)), fs::perms::owner_all, ec);
  }
}

// The key is set before the endpoints are registered, and the server starts only once the router
// holds every route; the destructor clears the process key again.
class WalkAwayTest : public testing::Test {
 protected:
  WalkAwayTest() {
    lib::SetProcessSigningKey(kKey);
    service::EndpointOptions options;
    options.font_directories = [this] { return std::vector<std::string>{dir_.path() + "/"}; };
    EXPECT_TRUE(service::RegisterEndpoints(router_, options).has_value());
    server_ = std::make_unique<test::TestServer>(router_);
  }
  ~WalkAwayTest() override { lib::SetProcessSigningKey(std::nullopt); }

  // Appends t as current Unix seconds, r=go and s as the hex HMAC-SHA256 under kKey of path + t +
  // "go"; for path /font/file and t = 123 the signed text is "/font/file123go".
  static std::string Signed(const std::string& path, const std::string& extra) {
    const std::string t = std::to_string(std::time(nullptr));
    return path + "?" + extra + "&t=" + t + "&r=go&s=" + lib::HmacSha256Hex(kKey, path + t + "go");
  }

  static constexpr lib::SigningKey kKey = {1,  1,  2,  3,   5,   8,   13, 21,
                                           34, 55, 89, 144, 233, 121, 98, 219};
  test::TempDir dir_;
  http::Router router_;
  std::unique_ptr<test::TestServer> server_;
};

TEST_F(WalkAwayTest, ClientsLeavingMidDownloadOrListingLeaveNothingBehind) {
  // 16 << 20 is 16 MiB, far more than the single 64 KiB recv below takes; its first four bytes are
  // set to "OTTO".
  std::string big(16 << 20, 'x');
  big.replace(0, 4, "OTTO");
  Write(fs::path(dir_.path()) / "Big.otf", big);
  const std::string real = test::ReadFile(kRealFont);
  for (int i = 0; i < 60; ++i)
    Write(fs::path(dir_.path()) / "list" / ("f" + std::to_string(i) + ".ttf"), real);

  // Warm up the pool, then take the baseline.
  auto first = test::RoundTrip(server_->port(), "GET " + Signed("/font/file", "fn=Big.otf") +
                                                    " HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(first);
  ASSERT_EQ(first->body.size(), big.size());
  // The baseline is taken after the first download, so descriptors the server keeps from warming
  // up count as already open.
  const size_t fds_before = OpenDescriptors();

  testing::internal::CaptureStdout();
  // Even rounds download Big.otf and read at most one buffer of it; odd rounds ask for a listing
  // of the 60 files and leave without reading.
  for (int i = 0; i < 40; ++i) {
    test::WireClient c(server_->port());
    ASSERT_TRUE(c.connected());
    if (i % 2 == 0) {
      c.Send("GET " + Signed("/font/file", "fn=Big.otf") + " HTTP/1.1\r\nHost: x\r\n\r\n");
      char buf[65536];
      (void)::recv(c.fd(), buf, sizeof buf, 0);  // a little of the body, then gone
    } else {
      c.Send("GET " + Signed("/font/list/path", "path=" + dir_.path() + "/list") +
             " HTTP/1.1\r\nHost: x\r\n\r\n");  // gone before the answer
    }
  }
  // The service finishes or abandons those answers and releases their descriptors (the capture
  // of standard output holds descriptors of its own until it ends).
  std::this_thread::sleep_for(std::chrono::seconds(2));
  (void)testing::internal::GetCapturedStdout();
  size_t fds_after = OpenDescriptors();
  // Polls up to 200 times at 50 ms, 10 s in all, until the count returns to the baseline.
  for (int i = 0; i < 200 && fds_after > fds_before; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    fds_after = OpenDescriptors();
  }
  EXPECT_LE(fds_after, fds_before);
  auto again = test::RoundTrip(server_->port(), "GET " + Signed("/font/file", "fn=Big.otf") +
                                                    " HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(again);
  // The whole 16 MiB must still arrive byte for byte after the abandoned downloads.
  EXPECT_TRUE(again->body == big);
}

}  // namespace
}  // namespace tavro
