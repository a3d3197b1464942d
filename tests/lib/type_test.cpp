// Host integration: where the bundle is, and how the launch-agent file is installed.
#include "lib/type.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/process.h"

namespace tavro::lib {
namespace {

namespace fs = std::filesystem;

// Tests the host-side helpers: finding the app bundle from an executable path, installing the
// agent file from the bundle into a home folder, copying a file along with its mode, and testing
// whether a path exists. getCurrentAppPath depends only on the executable path and an optional
// start folder, so it is tested by table. The install tests build a bundle with its resource file
// in a temporary folder. They then call copyDaemonPlistTo with the home and bundle paths and check
// what appears at the destination.
TEST(CurrentAppPathTest, Table) {
  struct Case {
    std::string executable;
    std::optional<std::string> start;
    std::string want;
  };
  // The start folder is what relative executable paths are resolved against.
  const std::optional<std::string> opt_t = "/opt/t";
  // After ., .. and doubled slashes are normalized, the first path component named exactly like
  // the bundle is the result. Otherwise the bundle name is appended to the executable's folder.
  // For example, "bin/x" from /opt/t gives /opt/t/bin plus the bundle name. The match is exact, so
  // a suffixed or lower-case folder does not count. An empty executable, or no start folder, gives
  // "./".
  const Case cases[] = {
      {"/Applications/TavroLocalFont.app/Contents/MacOS/tavro_font_tool_darwin", opt_t,
       "/Applications/TavroLocalFont.app"},
      {"/Users/u1/Downloads/tavro_font_tool_darwin", opt_t,
       "/Users/u1/Downloads/TavroLocalFont.app"},
      {"./tavro_font_tool_darwin", opt_t, "/opt/t/TavroLocalFont.app"},
      {"bin/x", opt_t, "/opt/t/bin/TavroLocalFont.app"},
      {"../up/x", opt_t, "/opt/up/TavroLocalFont.app"},
      {"/a/TavroLocalFont.app/b/TavroLocalFont.app/Contents/MacOS/x", opt_t,
       "/a/TavroLocalFont.app"},
      {"/TavroLocalFont.app/Contents/MacOS/x", opt_t, "/TavroLocalFont.app"},
      {"/x/../Apps/TavroLocalFont.app/Contents/MacOS/y", opt_t, "/Apps/TavroLocalFont.app"},
      {"/Apps//TavroLocalFont.app/./Contents/MacOS/y", opt_t, "/Apps/TavroLocalFont.app"},
      {"/Apps/TavroLocalFont.app.old/Contents/MacOS/x", opt_t,
       "/Apps/TavroLocalFont.app.old/Contents/MacOS/TavroLocalFont.app"},
      {"/Apps/tavrolocalfont.app/Contents/MacOS/x", opt_t,
       "/Apps/tavrolocalfont.app/Contents/MacOS/TavroLocalFont.app"},  // letter case counts
      {"", opt_t, "./"},
      {"./x", std::nullopt, "./"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(getCurrentAppPath(c.executable, c.start), c.want) << c.executable;
  }
}

class InstallTest : public testing::Test {
 protected:
  // The source file gets mode 0640, so the copy test can see that the mode is carried over.
  InstallTest() {
    fs::create_directories(bundle() + "/Contents/Resources");
    std::ofstream(source()) << "[Unit]\nDescription=agent\n";
    ::chmod(source().c_str(), 0640);
  }
  std::string home() const { return dir_.path() + "/home"; }
  std::string bundle() const { return dir_.path() + "/TavroLocalFont.app"; }
  std::string source() const {
    return bundle() + "/Contents/Resources/" + std::string(daemonPlist);
  }
  std::string agents() const { return home() + std::string(agentFolder); }
  std::string destination() const { return agents() + std::string(daemonPlist); }
  // Holds home and bundle, so every test installs inside its own folder.
  test::TempDir dir_;
};

TEST_F(InstallTest, CopiesWhenMissingWithTheSourcesBytesAndMode) {
  fs::create_directories(agents());
  // The copy happens because the agents folder exists and the destination does not.
  copyDaemonPlistTo(home(), bundle());
  EXPECT_EQ(test::ReadFile(destination()), test::ReadFile(source()));
  struct stat info {};
  ASSERT_EQ(::stat(destination().c_str(), &info), 0);
  // The mode is compared on the permission and special bits only, not the file type.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST_F(InstallTest, LeavesWhatIsThereAndCreatesNoFolder) {
  {
    SCOPED_TRACE("present, even empty: never compared or replaced");
    fs::create_directories(agents());
    // An empty file is enough to count as present. Its contents are never compared with the
    // source.
    std::ofstream(destination()).close();
    copyDaemonPlistTo(home(), bundle());
    EXPECT_EQ(test::ReadFile(destination()), "");
    fs::remove(destination());
  }
  {
    SCOPED_TRACE("a dangling link counts as absent: the copy goes through it");
    const std::string target = dir_.path() + "/link-target";
    // The link exists but its target does not, so the copy writes through the link and creates the
    // target.
    fs::create_symlink(target, destination());
    copyDaemonPlistTo(home(), bundle());
    EXPECT_EQ(test::ReadFile(target), test::ReadFile(source()));
    fs::remove(destination());
  }
  {
    SCOPED_TRACE("a folder of that name counts as present");
    fs::create_directory(destination());
    copyDaemonPlistTo(home(), bundle());
    EXPECT_TRUE(fs::is_directory(destination()));
    fs::remove(destination());
  }
  {
    SCOPED_TRACE("no source: nothing is created");
    // A bundle path with no resource file under it.
    copyDaemonPlistTo(home(), dir_.path() + "/elsewhere/TavroLocalFont.app");
    EXPECT_FALSE(fs::exists(destination()));
  }
  {
    SCOPED_TRACE("no agent folder: it is not created");
    // Removing home removes the agents folder too, and the call must not recreate it.
    fs::remove_all(home());
    copyDaemonPlistTo(home(), bundle());
    EXPECT_FALSE(fs::exists(agents()));
  }
}

TEST_F(InstallTest, CopyFileMessagesAndModeBits) {
  const std::string src = dir_.path() + "/src";
  std::ofstream(src) << "bytes";
  ASSERT_EQ(::chmod(src.c_str(), 07751), 0);  // set-user-id, set-group-id and sticky bits too
  const std::string dst = dir_.path() + "/dst";
  ASSERT_TRUE(copyFile(src, dst).has_value());
  struct stat info {};
  ASSERT_EQ(::stat(dst.c_str(), &info), 0);
  // All twelve mode bits come across, special bits included.
  EXPECT_EQ(info.st_mode & 07777, 07751u);
  EXPECT_EQ(test::ReadFile(dst), "bytes");

  const std::string folder = dir_.path() + "/a-folder";
  fs::create_directory(folder);
  struct Case {
    std::string src;
    std::string dst;
    std::string message;
  };
  // Each failure names its step: opening the source, creating the destination, or the copy itself.
  // A folder opens as a source and fails only at the copy.
  const Case cases[] = {
      {dir_.path() + "/missing", dst, "copyFile.Open src: " + dir_.path() + "/missing"},
      {src, dir_.path() + "/no/such/dst", "copyFile.Create dst: " + dir_.path() + "/no/such/dst"},
      {folder, dir_.path() + "/dst2",
       "copyFile.Copy src: " + folder + ", dst: " + dir_.path() + "/dst2"},
  };
  for (const Case& c : cases) {
    auto r = copyFile(c.src, c.dst);
    ASSERT_FALSE(r.has_value()) << c.message;
    EXPECT_EQ(r.error().message, c.message);
  }
  // A failed copy leaves its destination behind, as created.
  EXPECT_TRUE(fs::exists(dir_.path() + "/dst2"));
}

// fileIsExisted returns false only when the entry, or one of its parent folders, does not exist.
// Folders count as existing.
TEST(FileIsExistedTest, FalseOnlyForMissing) {
  test::TempDir dir;
  const std::string file = dir.path() + "/f";
  std::ofstream(file) << "x";
  EXPECT_TRUE(fileIsExisted(file));
  EXPECT_TRUE(fileIsExisted(dir.path()));
  EXPECT_FALSE(fileIsExisted(dir.path() + "/missing"));
  EXPECT_FALSE(fileIsExisted(dir.path() + "/missing/deeper"));
  EXPECT_TRUE(fileIsExisted(file + "/below-a-file"));  // not a folder: not "missing"
}

}  // namespace
}  // namespace tavro::lib
