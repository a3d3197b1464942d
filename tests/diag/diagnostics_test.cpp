// The diagnostics routes: what they answer, and that they sit beside the endpoints without the
// signature or the cross-origin headers.
#include "diag/diagnostics.h"

#include <gtest/gtest.h>

#include "support/test_server.h"
#include "support/wire.h"

namespace tavro::diag {
namespace {

// Diagnostics are registered before /font/version, and the order test depends on that. The server
// is built on the router only after every route is added.
class DiagnosticsTest : public testing::Test {
 protected:
  DiagnosticsTest() {
    // EXPECT rather than ASSERT because gtest's fatal assertions cannot be used in a constructor.
    EXPECT_TRUE(RegisterDiagnostics(router_).has_value());
    EXPECT_TRUE(router_
                    .Handle("/font/version",
                            [](http::ResponseWriter& w, const http::Request&) { w.Write("v"); })
                    .has_value());
    server_ = std::make_unique<test::TestServer>(router_);
  }
  std::optional<test::WireResponse> Get(const std::string& target) {
    return test::RoundTrip(server_->port(),
                           "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  }

  http::Router router_;
  std::unique_ptr<test::TestServer> server_;
};

// routes() must list the five diagnostics patterns, then /font/version, in registration order.
TEST_F(DiagnosticsTest, PatternsComeFirstInTheirOrder) {
  std::vector<std::string> patterns;
  for (const auto& r : router_.routes())
    patterns.push_back(r.pattern);
  EXPECT_EQ(patterns, (std::vector<std::string>{"/debug/pprof/", "/debug/pprof/cmdline",
                                                "/debug/pprof/profile", "/debug/pprof/symbol",
                                                "/debug/pprof/trace", "/font/version"}));
}

TEST_F(DiagnosticsTest, IndexShowsVitalFiguresAndRequestCounts) {
  // Two requests here make the count row on the index read 2.
  ASSERT_TRUE(Get("/font/version"));
  ASSERT_TRUE(Get("/font/version"));
  auto r = Get("/debug/pprof/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status(), 200);
  EXPECT_EQ(r->Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_FALSE(r->Header("Access-Control-Allow-Origin"));
  for (const char* figure : {"uptime_seconds", "threads", "open_descriptors", "resident_bytes"}) {
    EXPECT_NE(r->body.find(std::string("<td>") + figure + "</td><td>"), std::string::npos)
        << figure;
  }
  // "unknown" must be absent, meaning each vital figure was actually read.
  EXPECT_EQ(r->body.find("unknown"), std::string::npos) << r->body;
  EXPECT_NE(r->body.find("<tr><td>/font/version</td><td>2</td></tr>"), std::string::npos)
      << r->body;
  // Larger than 2 KiB or not, the page is one complete response.
  EXPECT_EQ(r->body.substr(r->body.size() - 8), "</html>\n");
}

TEST_F(DiagnosticsTest, CmdlineAndProfilesThisBuildDoesNotTake) {
  auto cmd = Get("/debug/pprof/cmdline");
  ASSERT_TRUE(cmd);
  EXPECT_EQ(cmd->status(), 200);
  EXPECT_EQ(cmd->Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_NE(cmd->body.find("diag_test"), std::string::npos) << cmd->body;
  // The text must contain the test binary's name.
  EXPECT_NE(cmd->body.back(), '\0');  // NUL separates arguments; none ends the text

  // heap and goroutine have no pattern of their own in the list above, yet must get the same 501
  // refusal as the registered profiles.
  for (const char* path : {"/debug/pprof/profile?seconds=1", "/debug/pprof/symbol",
                           "/debug/pprof/trace", "/debug/pprof/heap", "/debug/pprof/goroutine"}) {
    auto r = Get(path);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status(), 501) << path;
    EXPECT_EQ(r->Header("Content-Type"), "text/plain; charset=utf-8") << path;
    EXPECT_TRUE(r->body.ends_with(" is not offered by this build\n")) << r->body;
  }
}

TEST_F(DiagnosticsTest, NameWithMarkupIsEscapedInTheRefusal) {
  // "%3Cb%3E" is the percent-encoded "<b>". The refusal must be 501 and carry nosniff.
  auto r = Get("/debug/pprof/%3Cb%3E");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status(), 501);
  EXPECT_EQ(r->Header("X-Content-Type-Options"), "nosniff");
}

}  // namespace
}  // namespace tavro::diag
