// The version endpoint and the response conventions, byte for byte on the wire.
#include <gtest/gtest.h>

#include <ctime>

#include "http/router.h"
#include "lib/otherlib.h"
#include "lib/signing_key.h"
#include "main/endpoints.h"
#include "support/test_server.h"
#include "support/wire.h"

namespace tavro::service {
namespace {

// The server's check uses this key through the process-wide setting, and SignedQuery signs with
// the same bytes.
const lib::SigningKey kKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

class VersionTest : public testing::Test {
 protected:
  // The key is set before the endpoints are registered and the server is started. A failed
  // registration is reported, but construction continues.
  VersionTest() {
    lib::SetProcessSigningKey(kKey);
    EXPECT_TRUE(RegisterEndpoints(router_).has_value());
    server_ = std::make_unique<test::TestServer>(router_);
  }
  // Clears the process key so later suites start without one.
  ~VersionTest() override { lib::SetProcessSigningKey(std::nullopt); }

  // Uses the real clock because the server compares t with its own current time. The request must
  // arrive within the window shown in the sign tests (15 s).
  static std::string SignedQuery(const std::string& path) {
    const std::string t = std::to_string(std::time(nullptr));
    return "t=" + t + "&r=abc&s=" + lib::HmacSha256Hex(kKey, path + t + "abc");
  }
  // Opens a fresh connection for each call and flags HEAD requests to RoundTrip. The HEAD reply
  // carries headers but, as the tests check, no body.
  std::optional<test::WireResponse> Send(const std::string& method, const std::string& target) {
    return test::RoundTrip(server_->port(),
                           method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                           method == "HEAD");
  }

  http::Router router_;
  std::unique_ptr<test::TestServer> server_;
};

TEST_F(VersionTest, SignedRequestGetsTheVersionWithTheCommonHeaders) {
  // POST and HEAD get the same 200 as GET and OPTIONS, even though Allow-Methods lists only GET
  // and OPTIONS.
  for (const char* method_name : {"GET", "OPTIONS", "POST", "HEAD"}) {
    const std::string method = method_name;
    SCOPED_TRACE(method);
    auto r = Send(method, "/font/version?" + SignedQuery("/font/version"));
    ASSERT_TRUE(r);
    // Date varies between runs, so it is copied from the reply. Every other byte of the head,
    // including header order, must match exactly.
    const std::string date = r->Header("Date").value_or("");
    EXPECT_EQ(r->head,
              "HTTP/1.1 200 OK\r\n"
              "Access-Control-Allow-Credentials: true\r\n"
              "Access-Control-Allow-Headers: Content-Type,AccessToken,X-CSRF-Token, "
              "Authorization, Token\r\n"
              "Access-Control-Allow-Methods: GET, OPTIONS\r\n"
              "Access-Control-Allow-Origin: *\r\n"
              "Content-Type: application/json;charset=UTF-8\r\n"
              "Date: " +
                  date +
                  "\r\n"
                  "Content-Length: 8\r\n\r\n");
    // Content-Length stays 8, the length of "v1.0.3" with its two quotes, even for HEAD, whose
    // body is empty.
    EXPECT_EQ(r->body, method == "HEAD" ? "" : "\"v1.0.3\"");
  }
}

TEST_F(VersionTest, FailedChecksGetThePlainErrorWithoutCommonHeaders) {
  struct Case {
    std::string query;
    const char* body;
  };
  // Computed once for all rows; only the no-t row does without it.
  const std::string t = std::to_string(std::time(nullptr));
  // The rows follow the order of the checks: no t gives time wrong, t alone gives rand wrong, and
  // a well-formed but wrong s gives sign wrong.
  const Case cases[] = {
      {"", "time wrong\n"},
      {"t=" + t, "rand wrong\n"},
      {"t=" + t + "&r=abc&s=" + std::string(64, 'a'), "sign wrong\n"},
      // Signed for another endpoint.
      {SignedQuery("/font/list"), "sign wrong\n"},
  };
  for (const char* method : {"GET", "OPTIONS"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(method) + " " + c.query);
      auto r = Send(method, "/font/version?" + c.query);
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status_line, "HTTP/1.1 500 Internal Server Error");
      // Exactly these four headers in this order; none of the CORS headers from the success path
      // appear.
      EXPECT_EQ(r->HeaderNames(),
                (std::vector<std::string>{"Content-Type", "X-Content-Type-Options", "Date",
                                          "Content-Length"}));
      EXPECT_EQ(r->Header("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(r->Header("X-Content-Type-Options"), "nosniff");
      // Each message is ten characters plus a newline, for example "time wrong\n", which is why
      // the length is 11 for every row.
      EXPECT_EQ(r->Header("Content-Length"), "11");
      EXPECT_EQ(r->body, c.body);
    }
  }
}

// Three requests on one connection show that it stays open between responses and that a signature
// is not refused when reused.
TEST_F(VersionTest, SameSignedRequestWorksRepeatedly) {
  const std::string target = "/font/version?" + SignedQuery("/font/version");
  test::WireClient c(server_->port());
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(c.Send("GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto r = c.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status(), 200);
  }
}

}  // namespace
}  // namespace tavro::service
