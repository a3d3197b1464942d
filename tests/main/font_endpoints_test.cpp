// The list and file endpoints end to end over HTTP, on font files that the tests write.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <random>

#include "gather/findfont.h"
#include "http/response.h"
#include "json/reader.h"
#include "lib/otherlib.h"
#include "lib/signing_key.h"
#include "lib/skfont.h"
#include "main/endpoints.h"
#include "skia/sfnt_builder.h"
#include "support/process.h"
#include "support/test_server.h"
#include "support/wire.h"

namespace tavro::service {
namespace {

namespace fs = std::filesystem;
namespace sb = skia_test;

// Runs the endpoint router behind a test server on a local port. Raw HTTP/1.x requests check the
// status, headers and bodies of the folder listing, full listing, version and file endpoints.
// Requests are signed with the key the fixture sets for the process, using the current time, a
// fixed nonce and an HMAC over the path, time and nonce. Fonts are built in memory as sfnt files
// or collections and written under a temporary folder. The full listing gets its folders from a
// callback that a condition variable can hold, which is how the tests show that full listings run
// one at a time.
const lib::SigningKey kKey = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};

// Only the family, style, PostScript name and weight vary, so listings can be checked by
// PostScript name and style.
sb::Face MakeFace(std::u16string_view family, std::u16string_view style,
                  std::u16string_view postscript, uint16_t weight) {
  return {
      {sb::tag("OS/2"), sb::os2Table(weight, 5, 0)},
      {sb::tag("head"), sb::headTable(0)},
      {sb::tag("name"), sb::nameTable({sb::win(sb::kFamily, family), sb::win(sb::kSubfamily, style),
                                       sb::win(sb::kPostScript, postscript)})}};
}

// Parent folders are created first, so nested paths such as f/d/e.otf can be written in one call.
void WriteBytes(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// What a client reads of one listed face.
struct Listed {
  std::string postscript;
  std::string style;
  std::string path;
  bool operator==(const Listed&) const = default;
};

// Keeps three members of each element. A body that is not a JSON array fails the test and gives an
// empty list.
std::vector<Listed> ParseListing(const std::string& body) {
  std::vector<Listed> out;
  auto doc = json::Parse(body);
  if (!doc || doc->type != json::Value::Type::kArray) {
    ADD_FAILURE() << "not a JSON array: " << body.substr(0, 200);
    return out;
  }
  for (const auto& item : doc->items) {
    Listed l;
    for (const auto& m : item.members) {
      if (m.name == "PostScript") l.postscript = m.value.text;
      if (m.name == "Style") l.style = m.value.text;
      if (m.name == "Path") l.path = m.value.text;
    }
    out.push_back(l);
  }
  return out;
}

class FontEndpointsTest : public testing::Test {
 protected:
  FontEndpointsTest() {
    lib::SetProcessSigningKey(kKey);
    EndpointOptions options;
    // Each call counts itself, wakes the waiting test, and then blocks while hold_ is set. The
    // test reads dir_calls_ to see when a full listing has reached this point, and that a second
    // one has not.
    options.font_directories = [this] {
      {
        std::unique_lock lock(mu_);
        ++dir_calls_;
        cv_.notify_all();
        cv_.wait(lock, [this] { return !hold_; });
      }
      // User folder before system folder, which is the order the full listing reports.
      return std::vector<std::string>{Dir("user/"), Dir("system/")};
    };
    EXPECT_TRUE(RegisterEndpoints(router_, options).has_value());
    server_ = std::make_unique<test::TestServer>(router_);
  }
  // Clears the process key so it does not outlast the fixture.
  ~FontEndpointsTest() override { lib::SetProcessSigningKey(std::nullopt); }

  std::string Dir(const std::string& rel) const { return dir_.path() + "/" + rel; }

  // The HMAC covers the path without its query, then the time, then "abc". Any extra query comes
  // before t, as in path=...&t=T&r=abc&s=HEX.
  static std::string Signed(const std::string& path, const std::string& extra = "") {
    const std::string t = std::to_string(std::time(nullptr));
    return path + "?" + extra + (extra.empty() ? "" : "&") + "t=" + t +
           "&r=abc&s=" + lib::HmacSha256Hex(kKey, path + t + "abc");
  }
  // The HEAD flag tells the reader to expect headers and no body.
  std::optional<test::WireResponse> Send(const std::string& target,
                                         const std::string& method = "GET") {
    return test::RoundTrip(server_->port(),
                           method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                           method == "HEAD");
  }

  test::TempDir dir_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool hold_ = false;
  int dir_calls_ = 0;
  http::Router router_;
  std::unique_ptr<test::TestServer> server_;
};

TEST_F(FontEndpointsTest, FolderListingKeepsWalkOrderAndSkipsBrokenFiles) {
  WriteBytes(Dir("f/a.ttf"), sb::sfnt(MakeFace(u"Alpha", u"Regular", u"Alpha-Regular", 400)));
  // Not a font. It prints an open-failure line and is left out without failing the request.
  WriteBytes(Dir("f/b.ttf"), "this is not a font at all");
  WriteBytes(Dir("f/c.ttc"), sb::collection({MakeFace(u"Coll", u"Regular", u"Coll-Regular", 400),
                                             MakeFace(u"Coll", u"Bold", u"Coll-Bold", 700)}));
  WriteBytes(Dir("f/d/e.otf"), sb::sfnt(MakeFace(u"Delta", u"Italic", u"Delta-Italic", 400)));
  WriteBytes(Dir("f/notes.txt"), "notes");
  const std::string f = Dir("f");

  testing::internal::CaptureStdout();
  auto r = Send(Signed("/font/list/path", "path=" + f));
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status(), 200);
  EXPECT_EQ(r->Header("Content-Type"), "application/json;charset=UTF-8");
  EXPECT_EQ(r->Header("Access-Control-Allow-Origin"), "*");
  // The order follows the folder walk: a.ttf, then each face of c.ttc in collection order, then
  // d/e.otf. notes.txt is never described, so it prints nothing.
  EXPECT_EQ(ParseListing(r->body),
            (std::vector<Listed>{{"Alpha-Regular", "Regular", f + "/a.ttf"},
                                 {"Coll-Regular", "Regular", f + "/c.ttc"},
                                 {"Coll-Bold", "Bold", f + "/c.ttc"},
                                 {"Delta-Italic", "Italic", f + "/d/e.otf"}}));
  EXPECT_EQ(out, "sk open font return nil, fileName: b.ttf\n");
}

TEST_F(FontEndpointsTest, ListingOfManyFilesGoesOutWhileBeingDescribedAsTheSameBytes) {
  // 100 fonts over several batches, with broken files at batch edges and a long run of them.
  for (int i = 0; i < 100; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "many/f%03d.ttf", i);
    // 3 broken files at the batch edges plus the 35 from 40 to 74 make 38, leaving the 62 records
    // asserted below.
    const bool broken = i == 0 || i == 15 || i == 16 || (i >= 40 && i < 75);
    const std::u16string ps = u"Face-" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26));
    WriteBytes(Dir(name), broken ? std::string("not a font")
                                 : sb::sfnt(MakeFace(u"Many", u"Regular", ps, 400)));
  }
  testing::internal::CaptureStdout();
  // The expected body comes from calling the same gather and describe functions directly, so the
  // endpoint must send exactly these bytes.
  const std::string expected =
      lib::EncodeFontList(lib::DescribeFiles(gather::ListFontFromDir(Dir("many"))));
  ASSERT_EQ(ParseListing(expected).size(), 62u);
  // The body is larger than the writer buffers before chunking, so the GET reply has to switch to
  // chunked encoding.
  ASSERT_GT(expected.size(), http::ResponseWriter::kBufferBeforeChunking);
  const std::string target = Signed("/font/list/path", "path=" + Dir("many"));
  auto get = Send(target);
  auto head = Send(target, "HEAD");
  // An HTTP/1.0 client cannot take chunks, so the body comes whole and the connection closes to
  // end it.
  auto old_client = test::RoundTrip(server_->port(), "GET " + target + " HTTP/1.0\r\n\r\n");
  (void)testing::internal::GetCapturedStdout();
  ASSERT_TRUE(get && head && old_client);
  EXPECT_EQ(get->status(), 200);
  EXPECT_TRUE(get->chunked);
  EXPECT_TRUE(get->body == expected);
  EXPECT_EQ(head->status(), 200);
  EXPECT_EQ(head->Header("Content-Type"), get->Header("Content-Type"));
  EXPECT_EQ(head->Header("Content-Length"), std::nullopt);  // as for any long body
  EXPECT_TRUE(old_client->closed);
  EXPECT_TRUE(old_client->body == expected);
}

TEST_F(FontEndpointsTest, FolderListingsThatFindNothing) {
  WriteBytes(Dir("one/x.ttf"), sb::sfnt(MakeFace(u"X", u"Regular", u"X-Regular", 400)));
  fs::create_directories(Dir("empty"));
  struct Case {
    std::string query;
    std::string body;
  };
  // Each of these gives status 200 with an empty array rather than an error.
  const Case cases[] = {
      {"", "[]"},
      {"path=", "[]"},
      {"path=" + Dir("empty"), "[]"},
      {"path=" + Dir("missing"), "[]"},
      {"path=" + Dir("one") + "%00", "[]"},                    // a NUL names no folder
      {"path=" + Dir("empty") + "&path=" + Dir("one"), "[]"},  // the first value counts
  };
  for (const Case& c : cases) {
    auto r = Send(Signed("/font/list/path", c.query));
    ASSERT_TRUE(r) << c.query;
    EXPECT_EQ(r->status(), 200) << c.query;
    EXPECT_EQ(r->body, c.body) << c.query;
  }
  // t=1 is far from the current time, so the request is refused before any listing, with a 500 and
  // no CORS header.
  auto bad = Send("/font/list/path?path=" + Dir("one") + "&t=1&r=x&s=y");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status(), 500);
  EXPECT_EQ(bad->body, "time wrong\n");
  EXPECT_FALSE(bad->Header("Access-Control-Allow-Origin"));
}

TEST_F(FontEndpointsTest, FullListingWalksTheStandardFoldersInOrder) {
  WriteBytes(Dir("system/s.ttf"), sb::sfnt(MakeFace(u"S", u"Regular", u"S-Regular", 400)));
  WriteBytes(Dir("user/u.ttf"), sb::sfnt(MakeFace(u"U", u"Regular", u"U-Regular", 400)));
  auto r = Send(Signed("/font/list"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status(), 200);
  EXPECT_EQ(ParseListing(r->body),
            (std::vector<Listed>{{"U-Regular", "Regular", Dir("user/u.ttf")},
                                 {"S-Regular", "Regular", Dir("system/s.ttf")}}));
}

TEST_F(FontEndpointsTest, FullListingsRunOneAtATimeWhileOthersAreAnswered) {
  WriteBytes(Dir("user/u.ttf"), sb::sfnt(MakeFace(u"U", u"Regular", u"U-Regular", 400)));
  WriteBytes(Dir("other/o.ttf"), sb::sfnt(MakeFace(u"O", u"Regular", u"O-Regular", 400)));
  {
    std::lock_guard lock(mu_);
    // Set before sending, so the first full listing blocks inside the folder callback.
    hold_ = true;
  }
  // The first full listing takes the lock and stops inside it, at the folder list.
  auto first = std::async(std::launch::async, [this] { return Send(Signed("/font/list")); });
  {
    std::unique_lock lock(mu_);
    // The first listing has now reached the callback, inside its one-at-a-time section.
    ASSERT_TRUE(cv_.wait_for(lock, std::chrono::seconds(10), [this] { return dir_calls_ == 1; }));
  }
  // This second full listing must not reach the callback until the first one finishes.
  auto second = std::async(std::launch::async, [this] { return Send(Signed("/font/list")); });

  // Meanwhile: a folder listing, a bad signature and the version are answered.
  auto folder = Send(Signed("/font/list/path", "path=" + Dir("other")));
  ASSERT_TRUE(folder);
  EXPECT_EQ(ParseListing(folder->body).size(), 1u);
  auto unsigned_list = Send("/font/list");
  ASSERT_TRUE(unsigned_list);
  EXPECT_EQ(unsigned_list->body, "time wrong\n");
  auto version = Send(Signed("/font/version"));
  ASSERT_TRUE(version);
  EXPECT_EQ(version->body, "\"v1.0.3\"");
  // Gives the second listing time to reach the callback if nothing held it back, so the count
  // check below means something.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  {
    std::lock_guard lock(mu_);
    EXPECT_EQ(dir_calls_, 1) << "the second full listing did not wait for the first";
    // Releases both listings. They then run one after the other, which brings the callback count
    // to two.
    hold_ = false;
    cv_.notify_all();
  }
  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(ParseListing(a->body).size(), 1u);
  EXPECT_EQ(ParseListing(b->body).size(), 1u);
  EXPECT_EQ(dir_calls_, 2);
}

TEST_F(FontEndpointsTest, FileByPathAndByNameWithSniffedType) {
  const std::string ttf = sb::sfnt(MakeFace(u"T", u"Regular", u"T-Regular", 400));
  // The sfnt header tag is OTTO here instead of the default.
  std::string otf = sb::sfnt(MakeFace(u"O", u"Regular", u"O-Regular", 400), sb::tag("OTTO"));
  std::string true_tag = ttf;
  // A file that starts with the tag "true" is served as a plain binary file, not as a font.
  true_tag.replace(0, 4, "true");
  std::string lp = ttf;
  // Writing LP at offset 34 makes the endpoint sniff the file as embedded OpenType.
  lp.replace(34, 2, "LP");
  WriteBytes(Dir("user/Tee.ttf"), ttf);
  WriteBytes(Dir("system/Oh.otf"), otf);
  WriteBytes(Dir("system/Coll.ttc"),
             sb::collection({MakeFace(u"C", u"Regular", u"C-Regular", 400)}));
  WriteBytes(Dir("system/Apple.ttf"), true_tag);
  WriteBytes(Dir("system/Lp.ttf"), lp);
  WriteBytes(Dir("system/Empty.ttf"), "");
  WriteBytes(Dir("system/Words.ttf"), "just some words");
  struct Case {
    std::string fn;
    std::string type;
    std::string bytes;
  };
  // Paths are served directly. Bare names are looked up in the user and system folders, without
  // regard to letter case and with or without an extension. The type comes from the bytes, not
  // from the name.
  const Case cases[] = {
      {Dir("user/Tee.ttf"), "font/ttf", ttf},
      {"tee.TTF", "font/ttf", ttf},  // by name: the name as sent, not the found path
      {"Oh", "font/otf", otf},
      {"Coll.ttc", "font/collection",
       sb::collection({MakeFace(u"C", u"Regular", u"C-Regular", 400)})},
      {"Apple.ttf", "application/octet-stream", true_tag},
      {"Lp.ttf", "application/vnd.ms-fontobject", lp},
      {"Empty.ttf", "application/octet-stream", ""},
      {"Words.ttf", "application/octet-stream", "just some words"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fn);
    auto r = Send(Signed("/font/file", "fn=" + c.fn));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status(), 200);
    EXPECT_EQ(r->HeaderNames(),
              (std::vector<std::string>{
                  "Access-Control-Allow-Credentials", "Access-Control-Allow-Headers",
                  "Access-Control-Allow-Methods", "Access-Control-Allow-Origin",
                  "Content-Disposition", "Content-Length", "Content-Type", "Date"}));
    // The header repeats fn exactly as the client sent it.
    EXPECT_EQ(r->Header("Content-Disposition"), "attachment; filename=" + c.fn);
    EXPECT_EQ(r->Header("Content-Type"), c.type);
    EXPECT_EQ(r->Header("Content-Length"), std::to_string(c.bytes.size()));
    EXPECT_EQ(r->body, c.bytes);
  }
  // HEAD reports the same length and sends no body.
  auto head = Send(Signed("/font/file", "fn=Tee.ttf"), "HEAD");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->Header("Content-Length"), std::to_string(ttf.size()));
  EXPECT_EQ(head->body, "");
}

TEST_F(FontEndpointsTest, FileErrors) {
  WriteBytes(Dir("system/Tee.ttf"), sb::sfnt(MakeFace(u"T", u"Regular", u"T-Regular", 400)));
  WriteBytes(Dir("elsewhere/secret.txt"), "secret");
  const std::string fifo = Dir("system/Pipe.ttf");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string query;
    std::string body;
  };
  // Each failure is a 500 with a one-line text body and no CORS header. A path that is not found
  // is reported by its last component, so /a/b/Nope.otf reports Nope.otf.
  const Case cases[] = {
      {"", "file name can not be empty\n"},
      {"fn=", "file name can not be empty\n"},
      {"fn=&fn=Tee.ttf", "file name can not be empty\n"},  // the first value counts
      {"fn=Nothing.ttf", "cannot find font 'Nothing.ttf' in user or system directories\n"},
      {"fn=/a/b/Nope.otf", "cannot find font 'Nope.otf' in user or system directories\n"},
      // A FIFO is refused at once instead of blocking the request.
      {"fn=" + fifo, "open " + fifo + ": not a regular file\n"},
      // A NUL cannot cut the name short and open a file that is not a font.
      {"fn=" + Dir("elsewhere/secret.txt") + "%00.ttf",
       "cannot find font 'secret.txt" + std::string(1, '\0') +
           ".ttf' in user or system directories\n"},
  };
  for (const Case& c : cases) {
    auto r = Send(Signed("/font/file", c.query));
    ASSERT_TRUE(r) << c.query;
    EXPECT_EQ(r->status(), 500) << c.query;
    EXPECT_EQ(r->body, c.body) << c.query;
    EXPECT_FALSE(r->Header("Access-Control-Allow-Origin")) << c.query;
  }
}

TEST_F(FontEndpointsTest, LineBreaksInTheNameCannotAddHeaders) {
  // A file whose name holds CR LF, requested by its path: the name goes into the header with
  // blanks in place of the breaks, and no header line of its own.
  const std::string path = Dir("system/Line\r\nX-Injected: yes.ttf");
  WriteBytes(path, sb::sfnt(MakeFace(u"L", u"Regular", u"L-Regular", 400)));
  // CR and LF are percent-encoded, so they reach the server as part of fn.
  auto r = Send(Signed("/font/file", "fn=" + Dir("system/Line%0D%0AX-Injected:%20yes.ttf")));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status(), 200);
  EXPECT_EQ(r->Header("Content-Disposition"),
            "attachment; filename=" + Dir("system/Line  X-Injected: yes.ttf"));
  EXPECT_FALSE(r->Header("X-Injected"));
}

TEST_F(FontEndpointsTest, LargeFileIsStreamedWhole) {
  // 8 MiB of seeded random bytes, so only a byte-for-byte match of the whole body passes.
  std::string big(8 << 20, '\0');
  std::mt19937 rng(7);
  for (auto& c : big)
    c = static_cast<char>(rng());
  // The leading OTTO tag is what makes the file typed font/otf.
  big.replace(0, 4, "OTTO");
  WriteBytes(Dir("system/Big.otf"), big);
  auto r = Send(Signed("/font/file", "fn=Big.otf"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Header("Content-Length"), std::to_string(big.size()));
  EXPECT_EQ(r->Header("Content-Type"), "font/otf");
  EXPECT_TRUE(r->body == big);
}

}  // namespace
}  // namespace tavro::service
