// Font files cut short, rewritten or removed while listings read them. A description that a
// cut file interrupts is abandoned where it stood, and what it had allocated is lost by design:
// this test lives in an executable of its own, run without the leak checker.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "gather/findfont.h"
#include "lib/skfont.h"
#include "support/process.h"

namespace tavro {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRealFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

void Write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

TEST(ChangingFilesTest, FilesCutRewrittenOrRemovedDuringListingsDoNotBringTheServiceDown) {
  test::TempDir dir;
  const fs::path root = dir.path();
  const std::string real = test::ReadFile(kRealFont);
  constexpr int kFiles = 40;
  for (int i = 0; i < kFiles; ++i)
    Write(root / ("f" + std::to_string(i) + ".ttf"), real);

  std::atomic<bool> stop{false};
  std::thread mutator([&] {
    std::mt19937 rng(42);
    while (!stop) {
      const fs::path p = root / ("f" + std::to_string(rng() % kFiles) + ".ttf");
      std::error_code ec;
      switch (rng() % 3) {
        case 0:
          fs::resize_file(p, rng() % real.size(), ec);
          break;  // cut short under a mapping
        case 1:
          Write(p, real);
          break;
        default:
          fs::remove(p, ec);
          Write(p, real);
          break;
      }
    }
  });
  testing::internal::CaptureStdout();
  size_t listed = 0;
  for (int round = 0; round < 30; ++round) {
    const auto records = lib::DescribeFiles(gather::ListFontFromDir(root.string()));
    for (const auto& r : records) {
      ASSERT_EQ(r.PostScript, "DejaVuSans");  // whatever is listed is right
    }
    listed += records.size();
  }
  stop = true;
  mutator.join();
  (void)testing::internal::GetCapturedStdout();
  EXPECT_GT(listed, 0u);
}

}  // namespace
}  // namespace tavro
