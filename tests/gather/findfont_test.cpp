// Walking folders for font files and finding one by name, over trees that the tests build.
#include "gather/findfont.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/user.h"
#include "support/process.h"

namespace tavro::gather {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

void Touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

class FindFontTest : public testing::Test {
 protected:
  std::string Root() const { return dir_.path(); }
  fs::path At(const std::string& rel) const { return fs::path(dir_.path()) / rel; }
  test::TempDir dir_;
};

TEST_F(FindFontTest, WalkOrderCleaningAndLinks) {
  Touch(At("fonts/B.ttf"));
  Touch(At("fonts/a.ttf"));
  Touch(At("fonts/a/x.otf"));
  Touch(At("fonts/Font.TTF"));
  Touch(At("fonts/Font.OtF"));
  Touch(At("fonts/font.ttf.bak"));
  Touch(At("fonts/font.dfont"));
  Touch(At("fonts/ttf"));
  Touch(At("fonts/.hidden.ttf"));
  Touch(At("fonts/Fonts.ttf/inner.ttc"));
  Touch(At("elsewhere/linked.ttf"));
  fs::create_directory_symlink(At("elsewhere"), At("fonts/zlink"));
  fs::create_symlink(At("missing-target.otf"), At("fonts/Alias.otf"));
  Touch(At("more/m.ttf"));

  const std::string f = Root() + "/fonts";
  // Names sorted by bytes: '.' < 'A' < 'B' < 'F' < 'a'; a folder's tree at its place.
  const Paths want = {f + "/.hidden.ttf", f + "/Alias.otf", f + "/B.ttf",
                      f + "/Font.OtF",    f + "/Font.TTF",  f + "/Fonts.ttf/inner.ttc",
                      f + "/a/x.otf",     f + "/a.ttf"};
  struct Case {
    std::string dir;
    Paths want;
  };
  std::error_code ec;
  fs::current_path(Root(), ec);
  ASSERT_FALSE(ec);
  const Case cases[] = {
      {"", {}},
      {f, want},
      {f + "/",
       [&] {
         Paths w;
         for (const auto& p : want)
           w.push_back(p);  // one slash between folder and name
         return w;
       }()},
      {"fonts/../more", {"more/m.ttf"}},  // entry paths cleaned, relative stays relative
      {"./more/", {"more/m.ttf"}},
      {f + "/B.ttf", {f + "/B.ttf"}},    // a single font file gives itself
      {f + "//B.ttf", {f + "//B.ttf"}},  // the root as written
      {f + "/font.dfont", {}},
      {"~/fonts", {}},  // no expansion
      {Root() + "/nothing-here", {}},
      {f + "/zlink", {}},                    // a root link to a folder is not followed either
      {f + std::string("\0/B.ttf", 7), {}},  // a NUL names nothing
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ListFontFromDir(c.dir), c.want) << "dir: " << c.dir;
  }
}

TEST_F(FindFontTest, WalkReportsFolderBeforeContentsAndEntryErrors) {
  Touch(At("t/b/c.ttf"));
  Touch(At("t/a.txt"));
  Paths seen;
  walk(Root() + "/t", [&](const WalkEntry& e) {
    seen.push_back(e.path + (e.info && S_ISDIR(e.info->st_mode) ? "/" : "") +
                   (e.error ? " error" : ""));
  });
  const std::string t = Root() + "/t";
  EXPECT_EQ(seen, (Paths{t + "/", t + "/a.txt", t + "/b/", t + "/b/c.ttf"}));

  seen.clear();
  walk(Root() + "/absent", [&](const WalkEntry& e) {
    seen.push_back(e.path + (e.info ? "" : " no-info") + (e.error ? " error" : ""));
  });
  EXPECT_EQ(seen, (Paths{Root() + "/absent no-info error"}));
}

TEST_F(FindFontTest, UnreadableFolderIsSkippedAndTheWalkGoesOn) {
  Touch(At("u/a.ttf"));
  Touch(At("u/b/hidden.ttf"));
  Touch(At("u/c.ttf"));
  fs::permissions(At("u/b"), fs::perms::none);
  fs::permissions(Root(), fs::perms::all);  // others may reach the tree
  // Root reads every folder: walk as an unprivileged user in a child process.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    std::string out;
    for (const auto& p : ListFontFromDir(Root() + "/u"))
      out += p + "\n";
    (void)!write(fds[1], out.data(), out.size());
    _exit(0);
  }
  close(fds[1]);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
    got.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  fs::permissions(At("u/b"), fs::perms::owner_all);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "could not drop to an unprivileged user";
  EXPECT_EQ(got, Root() + "/u/a.ttf\n" + Root() + "/u/c.ttf\n");
}

TEST_F(FindFontTest, DeepTreeNeedsNoDeepStack) {
  // Far deeper than any stack of recursive calls would allow on a small thread stack; the
  // system stops resolving the paths long before the walk runs out of anything.
  std::string rel = "deep";
  fs::path p = At("deep");
  fs::create_directory(p);
  for (int i = 0; i < 5000; ++i) {
    const fs::path next = fs::path(rel) / "d";
    if (mkdir((Root() + "/" + next.string()).c_str(), 0755) != 0) break;
    rel = next.string();
  }
  Touch(At("deep/d/f.ttf"));
  const Paths got = ListFontFromDir(Root() + "/deep");
  EXPECT_EQ(got, (Paths{Root() + "/deep/d/f.ttf"}));
}

TEST(FontFileTest, SuffixAndStem) {
  for (const char* yes : {"a.ttf", "A.TTF", ".ttf", "/x/y.OtF", "z.ttc"})
    EXPECT_TRUE(isFontFile(yes)) << yes;
  for (const char* no : {"ttf", "a.ttf.bak", "a.dfont", "a.woff", "", "a.tt"})
    EXPECT_FALSE(isFontFile(no)) << no;
  const std::pair<const char*, const char*> stems[] = {
      {"a.ttf", "a"}, {"a.b.c", "a.b"}, {"noext", "noext"}, {"dir.d/noext", "dir.d/noext"},
      {".ttf", ""},   {"", ""},         {"x.", "x"}};
  for (const auto& [in, want] : stems)
    EXPECT_EQ(stripExtension(in), want) << in;
}

TEST(ExpandUserTest, HomeFromTheUserDatabase) {
  const auto& user = platform::CurrentUser();
  ASSERT_TRUE(user.has_value());
  EXPECT_EQ(expandUser("~/.fonts/"), user->home + "/.fonts/");
  EXPECT_EQ(expandUser("~a~b"), user->home + "a" + user->home + "b");  // every "~"
  EXPECT_EQ(expandUser("/x/~"), "/x/~");
  EXPECT_EQ(expandUser(""), "");
  // The record is looked up once: the same object on every call.
  EXPECT_EQ(&platform::CurrentUser(), &user);
}

class LookupTest : public FindFontTest {
 protected:
  // Three standard folders under the test's root.
  Paths Dirs() const { return {Root() + "/user/", Root() + "/local/", Root() + "/system/"}; }
  std::string Lookup(const std::string& name) {
    auto r = Find(name, Dirs());
    return r ? *r : "error: " + r.error().message;
  }
};

TEST_F(LookupTest, ExactBeforePartialFolderOrderScoresAndTies) {
  Touch(At("user/mira.TTF"));
  Touch(At("user/Mira Bold.ttf"));
  Touch(At("system/mira.ttf"));
  Touch(At("system/Mira Narrow.ttf"));
  Touch(At("local/Solo.ttc"));
  Touch(At("system/Solo.ttf"));
  Touch(At("system/sub/Zeta Wide.otf"));
  Touch(At("local/Zeta Tall.otf"));
  Touch(At("user/notes.txt"));
  const std::string u = Root() + "/user/";
  const std::string l = Root() + "/local/";
  const std::string s = Root() + "/system/";
  struct Case {
    std::string request;
    std::string want;
  };
  const Case cases[] = {
      {"Mira.ttf", u + "mira.TTF"},   // exact match ignores case
      {"MIRA.TTF", u + "mira.TTF"},   // first folder wins among exact matches
      {"Mira", u + "mira.TTF"},       // partial: score 0 beats Bold (5) and Narrow (7)
      {"Mira.otf", u + "mira.TTF"},   // partial compares stems only
      {"Solo", l + "Solo.ttc"},       // equal scores: first met wins
      {"zeta", l + "Zeta Tall.otf"},  // "zeta tall" and "zeta wide" tie at 5: walk order
      {"Mira Narrow", s + "Mira Narrow.ttf"},
      {"/no/such/dir/Solo.ttf", s + "Solo.ttf"},  // a missing path: its last element
      {u, "error: cannot find font 'user' in user or system directories"},
      {u + "notes.txt", "error: cannot find font 'notes.txt' in user or system directories"},
      {"/", "error: cannot find font '/' in user or system directories"},
      {"", u + "mira.TTF"},  // "." has an empty stem: the shortest stem wins
      {"nothing", "error: cannot find font 'nothing' in user or system directories"},
      // A NUL must not let a lookup open what its text names before the NUL.
      {u + std::string("notes.txt\0.ttf", 14), "error: cannot find font '" +
                                                   std::string("notes.txt\0.ttf", 14) +
                                                   "' in user or system directories"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Lookup(c.request), c.want) << "request: " << c.request;

  // An existing font file is served by its path, inside or outside the standard folders.
  Touch(At("outside/Other.otf"));
  EXPECT_EQ(Lookup(Root() + "/outside/Other.otf"), Root() + "/outside/Other.otf");
  EXPECT_EQ(Lookup(Root() + "/outside/../outside/Other.otf"),
            Root() + "/outside/../outside/Other.otf");
}

TEST_F(LookupTest, EmptyStemMatchesTheShortestName) {
  Touch(At("system/abc.ttf"));
  Touch(At("user/ab.otf"));
  Touch(At("local/xy.ttf"));
  EXPECT_EQ(Lookup(".ttf"), Root() + "/user/ab.otf");  // shortest stem, first in walk order
  Touch(At("system/.ttf"));
  EXPECT_EQ(Lookup(".TTF"), Root() + "/system/.ttf");  // unless one is named exactly so
}

TEST_F(LookupTest, UnicodeCaseButNoNormalisation) {
  Touch(At("system/\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82.ttf"));  // "привет"
  Touch(At("system/cafe\xcc\x81.ttf"));                                      // e + combining acute
  EXPECT_EQ(Lookup("\xd0\x9f\xd0\xa0\xd0\x98\xd0\x92\xd0\x95\xd0\xa2.TTF"),  // "ПРИВЕТ"
            Root() + "/system/\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82.ttf");
  EXPECT_EQ(Lookup("caf\xc3\xa9.ttf"),  // precomposed é
            "error: cannot find font 'caf\xc3\xa9.ttf' in user or system directories");
  EXPECT_EQ(Lookup("CAFE\xcc\x81.ttf"), Root() + "/system/cafe\xcc\x81.ttf");
}

}  // namespace
}  // namespace tavro::gather
