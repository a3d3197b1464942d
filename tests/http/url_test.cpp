/*
 * Tests the URL helpers. A table of request paths is checked against their cleaned forms, and the
 * quick cleanliness test must agree with cleaning. Request targets in origin, absolute, asterisk
 * and CONNECT authority forms are split into a decoded path and a raw query, and bad escapes,
 * relative paths, other schemes, empty targets and control bytes are rejected. Escaping is checked
 * for paths, non-ASCII query bytes and HTML.
 */
#include "http/url.h"

#include <gtest/gtest.h>

namespace tavro::http {
namespace {

struct CleanCase {
  const char* in;
  const char* want;
};

class CleanRequestPathTest : public testing::TestWithParam<CleanCase> {};

TEST_P(CleanRequestPathTest, Cleans) {
  EXPECT_EQ(CleanRequestPath(GetParam().in), GetParam().want) << "input: " << GetParam().in;
  // The quick test agrees with cleaning, on the input and on its cleaned form.
  EXPECT_EQ(IsCleanRequestPath(GetParam().in), CleanRequestPath(GetParam().in) == GetParam().in)
      << "input: " << GetParam().in;
  // Every expected output must itself count as clean, so cleaning a cleaned path changes nothing.
  EXPECT_TRUE(IsCleanRequestPath(GetParam().want)) << "cleaned: " << GetParam().want;
}

// Climbing past the root stays at "/", as with "/a/b/../../..". A trailing slash survives unless
// the last element is "." or "..". "..." and ".b" are ordinary names.
INSTANTIATE_TEST_SUITE_P(
    Table, CleanRequestPathTest,
    testing::Values(CleanCase{"", "/"}, CleanCase{"/", "/"}, CleanCase{"font/list", "/font/list"},
                    CleanCase{"/font//list", "/font/list"},
                    CleanCase{"//font///list//", "/font/list/"},
                    CleanCase{"/font/./list", "/font/list"},
                    CleanCase{"/font/x/../list", "/font/list"},
                    CleanCase{"/../font/list", "/font/list"}, CleanCase{"/..", "/"},
                    CleanCase{"/a/b/../../..", "/"}, CleanCase{"/font/list/", "/font/list/"},
                    CleanCase{"/font/list/.", "/font/list"}, CleanCase{"/font/list/..", "/font"},
                    CleanCase{"/font/list/../", "/font/"}, CleanCase{"/...", "/..."},
                    CleanCase{"/a/.b/c", "/a/.b/c"}, CleanCase{"*", "/*"}));

TEST(ParseTargetTest, Forms) {
  struct Case {
    const char* target;
    bool connect;
    bool ok;
    const char* path;
    const char* query;
  };
  // "%2F" decodes into a real slash, "+" stays a plus, and only the first "?" splits path from
  // query. The absolute form keeps only its path, and CONNECT targets give an empty path.
  const Case cases[] = {
      {"/font/version?t=1&r=x&s=y", false, true, "/font/version", "t=1&r=x&s=y"},
      {"/font%2Fversion", false, true, "/font/version", ""},
      {"/a+b%20c", false, true, "/a+b c", ""},
      {"/p?q?r", false, true, "/p", "q?r"},
      {"/p?", false, true, "/p", ""},
      {"//double/slash", false, true, "//double/slash", ""},
      {"http://localhost:31248/font/version?x=1", false, true, "/font/version", "x=1"},
      {"http://localhost", false, true, "", ""},
      {"*", false, true, "*", ""},
      {"localhost:443", true, true, "", ""},
      {"/p%zz", false, false, "", ""},
      {"/p%4", false, false, "", ""},
      {"font/version", false, false, "", ""},
      {"mailto:x", false, false, "", ""},
      {"", false, false, "", ""},
      {"/a\x01", false, false, "", ""},
      {"/a\x7f", false, false, "", ""},
  };
  for (const Case& c : cases) {
    auto t = ParseTarget(c.target, c.connect);
    // The check stops at the first mismatch, so a missing value is never dereferenced below.
    ASSERT_EQ(t.has_value(), c.ok) << c.target;
    if (!c.ok) continue;
    EXPECT_EQ(t->path, c.path) << c.target;
    EXPECT_EQ(t->raw_query, c.query) << c.target;
  }
}

TEST(EscapeTest, PathAndQueryEscapes) {
  EXPECT_EQ(EscapePath("/font/list"), "/font/list");
  // The UTF-8 bytes C3 A9 each become an uppercase %XX escape, and "?", "#", "%" and space are
  // escaped too, while the sub-delimiters in the next line pass unchanged.
  EXPECT_EQ(EscapePath("/caf\xc3\xa9 x?#%"), "/caf%C3%A9%20x%3F%23%25");
  EXPECT_EQ(EscapePath("/$&+,:;=@-_.~"), "/$&+,:;=@-_.~");
  EXPECT_EQ(HexEscapeNonAscii("t=1&n=\xc3\xa9"), "t=1&n=%C3%A9");
  // Quotes come out as the numeric references &#39; and &#34;.
  EXPECT_EQ(HtmlEscape("/a?x=1&y='<\">"), "/a?x=1&amp;y=&#39;&lt;&#34;&gt;");
}

}  // namespace
}  // namespace tavro::http
