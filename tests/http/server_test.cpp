// The HTTP layer seen from the wire: routing, redirects, header order, framing, persistent
// connections, refusals and isolation of connections from each other.
#include "http/server.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/test_server.h"
#include "support/wire.h"

namespace tavro::http {
namespace {

using test::RoundTrip;
using test::TestServer;
using test::WireClient;
using test::WireResponse;

std::string Get(std::string_view target, std::string_view method = "GET",
                std::string_view version = "HTTP/1.1", std::string_view extra = "") {
  std::string r(method);
  r += " ";
  r += target;
  r += " ";
  r += version;
  r += "\r\nHost: 127.0.0.1\r\n";
  r += extra;
  r += "\r\n";
  return r;
}

class ServerTest : public testing::Test {
 protected:
  ServerTest() {
    // A failed registration throws, so the fixture never runs a test with a route missing; routes
    // default to blocking dispatch.
    auto add = [this](std::string pattern, Handler h, Dispatch d = Dispatch::kBlocking) {
      auto r = router_.Handle(std::move(pattern), std::move(h), d);
      if (!r) throw std::runtime_error(r.error().message);
    };
    // Each named handler counts its calls in calls_ and echoes name, method, path and raw query,
    // so "/font/list" with no query answers "list GET /font/list ?".
    auto named = [this](std::string name) {
      return [this, name](ResponseWriter& w, const Request& r) {
        ++calls_;
        w.header().Set("Content-Type", "text/plain");
        w.Write(name + " " + r.method + " " + r.path + " ?" + r.raw_query);
      };
    };
    // The cases below show that patterns ending in '/' match their subtree, with /tree/deep/
    // chosen over /tree/ for /tree/deep/x, while other patterns match only their exact path.
    add("/font/list", named("list"), Dispatch::kImmediate);
    add("/font/list/path", named("listpath"));
    add("/tree/", named("tree"));
    add("/tree/deep/", named("deep"));
    add("/debug/pprof/", named("pprof"), Dispatch::kImmediate);
    add("/size", [](ResponseWriter& w, const Request& r) {
      w.header().Set("Content-Type", "application/octet-stream");
      // A cl query value is sent as a declared Content-Length, which the framing test expects to
      // be kept.
      if (auto cl = r.query.Find("cl")) w.header().Set("Content-Length", *cl);
      const size_t n = std::stoul(r.query.First("n"));
      // Several writes, so that buffering and chunking are crossed mid-body.
      std::string body;
      for (size_t i = 0; i < n; ++i)
        body.push_back(static_cast<char>('a' + i % 26));
      // For n = 2049 the halves are 1024 and 1025 bytes, the second crossing the point where the
      // response switches to chunking.
      w.Write(std::string_view(body).substr(0, n / 2));
      w.Write(std::string_view(body).substr(n / 2));
    });
    add("/headers", [](ResponseWriter& w, const Request&) {
      w.header().Set("X-Zeta", "last");
      // Mixed-case names, embedded CR/LF and surrounding blanks and tabs feed the test of sorting
      // and sanitising.
      w.header().Add("x-alpha", "  one\r\ntwo\n ");
      w.header().Add("X-Alpha", "\tsecond");
      w.header().Set("Content-Type", "text/plain");
      w.header().Set("Access-Control-Allow-Origin", "*");
      w.Write("ok");
    });
    add("/throw", [](ResponseWriter& w, const Request&) {
      // Output written before the throw must never reach the client.
      w.Write("partial");
      throw std::runtime_error("handler failed on purpose");
    });
    add("/block", [this](ResponseWriter& w, const Request&) {
      // Tells the test the handler is running, then holds it until release_promise_ is set.
      blocked_promise_.set_value();
      release_.wait();
      w.Write("released");
    });
    server_ = std::make_unique<TestServer>(router_);
  }

  int port() const { return server_->port(); }

  // Members are built in declaration order, so release_promise_ exists before release_ takes its
  // future; server_ comes last and is therefore destroyed first, before the router and promises
  // its handlers use.
  Router router_;
  std::atomic<int> calls_{0};
  std::promise<void> blocked_promise_;
  std::promise<void> release_promise_;
  std::shared_future<void> release_ = release_promise_.get_future().share();
  std::unique_ptr<TestServer> server_;
};

TEST_F(ServerTest, RoutesExactAndSubtreePatterns) {
  struct Case {
    const char* target;
    int status;
    const char* body;
  };
  // Exact patterns reject a trailing slash and other case, %2F is decoded before routing, and an
  // absolute-form target is routed by its path alone.
  const Case cases[] = {
      {"/font/list", 200, "list GET /font/list ?"},
      {"/font/list/path?path=/x", 200, "listpath GET /font/list/path ?path=/x"},
      {"/font/list/", 404, "404 page not found\n"},
      {"/FONT/LIST", 404, "404 page not found\n"},
      {"/font/list/other", 404, "404 page not found\n"},
      {"/tree/a/b", 200, "tree GET /tree/a/b ?"},
      {"/tree/deep/x", 200, "deep GET /tree/deep/x ?"},
      {"/tree/", 200, "tree GET /tree/ ?"},
      {"/font%2Flist", 200, "list GET /font/list ?"},
      {"http://elsewhere/font/list?q", 200, "list GET /font/list ?q"},
      {"/", 404, "404 page not found\n"},
  };
  for (const Case& c : cases) {
    auto r = RoundTrip(port(), Get(c.target));
    ASSERT_TRUE(r) << c.target;
    EXPECT_EQ(r->status(), c.status) << c.target;
    EXPECT_EQ(r->body, c.body) << c.target;
  }
  // Methods play no part in routing.
  for (const char* method : {"POST", "PUT", "DELETE", "OPTIONS", "PATCH"}) {
    // Content-Length: 0 gives methods that carry a body an empty one, so the same route answers
    // each method.
    auto r = RoundTrip(port(), Get("/font/list", method, "HTTP/1.1", "Content-Length: 0\r\n"));
    ASSERT_TRUE(r) << method;
    EXPECT_EQ(r->body, std::string("list ") + method + " /font/list ?") << method;
  }
}

TEST_F(ServerTest, NotFoundIsThePlainErrorResponse) {
  auto r = RoundTrip(port(), Get("/nowhere"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status_line, "HTTP/1.1 404 Not Found");
  EXPECT_EQ(r->HeaderNames(), (std::vector<std::string>{"Content-Type", "X-Content-Type-Options",
                                                        "Date", "Content-Length"}));
  EXPECT_EQ(r->Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r->Header("X-Content-Type-Options"), "nosniff");
  // 19 is the length of "404 page not found\n": 18 characters plus the newline.
  EXPECT_EQ(r->Header("Content-Length"), "19");
  EXPECT_EQ(r->body, "404 page not found\n");
}

TEST_F(ServerTest, UncleanPathsAreRedirectedWithoutRunningTheHandler) {
  auto r = RoundTrip(port(), Get("/font//list?t=1&r=x&s=y"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status_line, "HTTP/1.1 301 Moved Permanently");
  EXPECT_EQ(r->HeaderNames(),
            (std::vector<std::string>{"Content-Type", "Location", "Date", "Content-Length"}));
  EXPECT_EQ(r->Header("Location"), "/font/list?t=1&r=x&s=y");
  EXPECT_EQ(r->Header("Content-Type"), "text/html; charset=utf-8");
  // The Location keeps the query as sent, while the HTML body escapes each '&' as &amp;.
  EXPECT_EQ(r->body, "<a href=\"/font/list?t=1&amp;r=x&amp;s=y\">Moved Permanently</a>.\n\n");
  // No handler ran, so the redirect is decided before dispatch.
  EXPECT_EQ(calls_.load(), 0);

  struct Case {
    const char* target;
    const char* location;
  };
  // These cases show a subtree pattern without its slash redirected to the slash form with the
  // query kept, dot segments resolved, an empty "?" dropped, path escapes kept as sent and raw
  // non-ASCII query bytes percent-escaped.
  const Case cases[] = {
      {"/debug/pprof", "/debug/pprof/"},
      {"/debug/pprof?x=1", "/debug/pprof/?x=1"},
      {"/tree/./a/../b", "/tree/b"},
      {"/font/list/..", "/font"},
      {"/x/../font/list?", "/font/list"},
      {"/caf%C3%A9//x?n=%C3%A9&m=\xc3\xa9", "/caf%C3%A9/x?n=%C3%A9&m=%C3%A9"},
      {"/a%20b//c", "/a%20b/c"},
      {"/a%3Fb//c", "/a%3Fb/c"},
  };
  for (const Case& c : cases) {
    auto rr = RoundTrip(port(), Get(c.target));
    ASSERT_TRUE(rr) << c.target;
    EXPECT_EQ(rr->status(), 301) << c.target;
    EXPECT_EQ(rr->Header("Location"), c.location) << c.target;
  }
  EXPECT_EQ(calls_.load(), 0);
}

TEST_F(ServerTest, RedirectBodyAndTypeDependOnMethod) {
  // For POST the redirect has no body and no Content-Type, only a zero Content-Length.
  auto post = RoundTrip(port(), Get("/font//list", "POST", "HTTP/1.1", "Content-Length: 0\r\n"));
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status(), 301);
  EXPECT_FALSE(post->Header("Content-Type"));
  EXPECT_EQ(post->Header("Content-Length"), "0");
  EXPECT_EQ(post->body, "");

  // head_request makes RoundTrip expect no body after the head.
  auto head = RoundTrip(port(), Get("/font//list", "HEAD"), /*head_request=*/true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status(), 301);
  EXPECT_EQ(head->Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(head->Header("Location"), "/font/list");

  // CONNECT paths are routed as they come: no cleaning, so no redirect.
  auto connect = RoundTrip(port(), "CONNECT /font//list HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(connect);
  EXPECT_EQ(connect->status(), 404);
}

TEST_F(ServerTest, HeadersAreSortedSanitisedAndFollowedByDateAndLength) {
  auto r = RoundTrip(port(), Get("/headers"));
  ASSERT_TRUE(r);
  // Names sorted bytewise, CR/LF sent as blanks, values trimmed of blanks and tabs.
  const std::string want_prefix =
      "HTTP/1.1 200 OK\r\n"
      "Access-Control-Allow-Origin: *\r\n"
      "Content-Type: text/plain\r\n"
      "X-Alpha: one  two\r\n"
      "X-Alpha: second\r\n"
      "X-Zeta: last\r\n"
      "Date: ";
  // Only the prefix up to "Date: " is compared, since the date value changes with the clock.
  EXPECT_EQ(r->head.substr(0, want_prefix.size()), want_prefix);
  EXPECT_EQ(r->HeaderNames().back(), "Content-Length");
  EXPECT_EQ(r->Header("Content-Length"), "2");
  EXPECT_TRUE(r->Header("Date")->ends_with(" GMT"));
}

TEST_F(ServerTest, BodyFramingFollowsLengthAndVersion) {
  struct Case {
    const char* name;
    std::string request;
    bool head;
    size_t n;
    const char* content_length;  // nullptr: none expected
    bool chunked;
    bool closes;
    const char* connection;
  };
  // The cases put the switch between 2048 bytes, which gets a Content-Length, and 2049, which is
  // chunked; HTTP/1.0 clients get no chunking, so a long body is ended by closing the connection.
  const Case cases[] = {
      {"short body gets a length", Get("/size?n=2048"), false, 2048, "2048", false, false, nullptr},
      {"long body is chunked", Get("/size?n=2049"), false, 2049, nullptr, true, false, nullptr},
      {"declared length is kept", Get("/size?n=5000&cl=5000"), false, 5000, "5000", false, false,
       nullptr},
      {"HTTP/1.0 short body", Get("/size?n=10", "GET", "HTTP/1.0"), false, 10, "10", false, true,
       nullptr},
      {"HTTP/1.0 long body ends with the connection", Get("/size?n=3000", "GET", "HTTP/1.0"), false,
       3000, nullptr, false, true, nullptr},
      {"HTTP/1.0 keep-alive", Get("/size?n=10", "GET", "HTTP/1.0", "Connection: keep-alive\r\n"),
       false, 10, "10", false, false, "keep-alive"},
      {"HEAD gets the GET's length", Get("/size?n=100", "HEAD"), true, 0, "100", false, false,
       nullptr},
      {"HEAD of a long body", Get("/size?n=3000", "HEAD"), true, 0, nullptr, false, false, nullptr},
      {"client asks to close", Get("/size?n=3", "GET", "HTTP/1.1", "Connection: close\r\n"), false,
       3, "3", false, true, "close"},
      {"close in a second Connection field",
       Get("/size?n=3", "GET", "HTTP/1.1", "Connection: te\r\nConnection: close\r\n"), false, 3,
       "3", false, true, "close"},
      {"HTTP/1.0 keep-alive is not promised when the body stays unread",
       Get("/size?n=3", "POST", "HTTP/1.0",
           "Connection: keep-alive\r\nContent-Length: 4\r\nExpect: 100-continue\r\n"),
       false, 3, "3", false, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh connection per case keeps a close from one case out of the next.
    WireClient client(port());
    ASSERT_TRUE(client.Send(c.request));
    auto r = client.Read(c.head);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status(), 200);
    EXPECT_EQ(r->body.size(), c.n);
    if (c.n > 0) {
      EXPECT_EQ(r->body.substr(0, 3), "abc");
    }
    EXPECT_EQ(r->Header("Content-Length"),
              c.content_length ? std::optional<std::string>(c.content_length) : std::nullopt);
    EXPECT_EQ(r->chunked, c.chunked);
    EXPECT_EQ(r->Header("Connection"),
              c.connection ? std::optional<std::string>(c.connection) : std::nullopt);
    if (c.head) {
      // After a HEAD answer no body bytes may follow within 200 ms.
      EXPECT_EQ(client.ReadAll(std::chrono::milliseconds(200)), "");
    }
    if (c.closes) {
      EXPECT_TRUE(client.PeerClosed());
    } else {
      // The connection is still usable.
      ASSERT_TRUE(
          client.Send(Get("/font/list", "GET",
                          c.request.find("HTTP/1.0") != std::string::npos ? "HTTP/1.0" : "HTTP/1.1",
                          "Connection: keep-alive\r\n")));
      auto again = client.Read();
      ASSERT_TRUE(again);
      EXPECT_EQ(again->body, "list GET /font/list ?");
    }
  }
}

TEST_F(ServerTest, PipelinedRequestsAreAnsweredInOrder) {
  WireClient c(port());
  // All four requests go out in one send; the chunked 3000-byte answer and the 404 in the middle
  // must not disturb the order of the answers.
  ASSERT_TRUE(
      c.Send(Get("/font/list?1") + Get("/size?n=3000") + Get("/nowhere") + Get("/font/list?4")));
  auto a = c.Read();
  auto b = c.Read();
  auto d = c.Read();
  auto e = c.Read();
  ASSERT_TRUE(a && b && d && e);
  EXPECT_EQ(a->body, "list GET /font/list ?1");
  EXPECT_EQ(b->body.size(), 3000u);
  EXPECT_EQ(d->status(), 404);
  EXPECT_EQ(e->body, "list GET /font/list ?4");
}

TEST_F(ServerTest, UnreadRequestBodiesAreDroppedOrEndTheConnection) {
  {
    SCOPED_TRACE("small body: drained, connection kept");
    WireClient c(port());
    ASSERT_TRUE(c.Send(Get("/size?n=4", "POST", "HTTP/1.1", "Content-Length: 10\r\n") +
                       "0123456789" + Get("/font/list")));
    auto a = c.Read();
    auto b = c.Read();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->body, "abcd");
    EXPECT_FALSE(a->Header("Connection"));
    EXPECT_EQ(b->body, "list GET /font/list ?");
  }
  {
    SCOPED_TRACE("chunked body: drained, connection kept");
    WireClient c(port());
    ASSERT_TRUE(c.Send(Get("/size?n=4", "POST", "HTTP/1.1", "Transfer-Encoding: chunked\r\n") +
                       "5\r\nhello\r\n0\r\n\r\n" + Get("/font/list")));
    auto a = c.Read();
    auto b = c.Read();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(b->body, "list GET /font/list ?");
  }
  {
    SCOPED_TRACE("large body: not read, connection closed");
    WireClient c(port());
    // Only 2 of the 1,000,000 declared bytes are sent; the server answers and closes rather than
    // wait to read them.
    ASSERT_TRUE(c.Send(Get("/size?n=4", "POST", "HTTP/1.1", "Content-Length: 1000000\r\n") + "xx"));
    auto a = c.Read();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->body, "abcd");
    EXPECT_EQ(a->Header("Connection"), "close");
    EXPECT_TRUE(c.PeerClosed());
  }
  {
    SCOPED_TRACE("body behind Expect: 100-continue is never asked for");
    WireClient c(port());
    // The server never sends 100 Continue, so the 5 body bytes never come and the connection is
    // closed after the answer.
    ASSERT_TRUE(c.Send(
        Get("/font/list", "POST", "HTTP/1.1", "Content-Length: 5\r\nExpect: 100-continue\r\n")));
    auto a = c.Read();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status(), 200);
    EXPECT_EQ(a->Header("Connection"), "close");
    EXPECT_TRUE(c.PeerClosed());
  }
}

TEST_F(ServerTest, MalformedAndOversizedHeadsAreRefusedAndClosed) {
  // (1u << 20) + 4096 is 1,052,672 bytes of 'a' in one value alone, so the head exceeds the limit
  // once the request line and other fields are added.
  const std::string big_head =
      "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string((1u << 20) + 4096, 'a') + "\r\n\r\n";
  struct Case {
    const char* name;
    std::string request;
    std::string want;
  };
  const Case cases[] = {
      {"head over the limit", big_head,
       "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; "
       "charset=utf-8\r\nConnection: close\r\n\r\n431 Request Header Fields Too Large"},
      {"garbage", "\x16\x03\x01 hello\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: "
       "close\r\n\r\n400 Bad Request"},
      {"bad escape", "GET /a%zz HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: "
       "close\r\n\r\n400 Bad Request"},
      {"no host", "GET / HTTP/1.1\r\n\r\n",
       "HTTP/1.1 400 Bad Request: missing required Host header\r\nContent-Type: text/plain; "
       "charset=utf-8\r\nConnection: close\r\n\r\n400 Bad Request: missing required Host header"},
      {"two hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n",
       "HTTP/1.1 400 Bad Request: too many Host headers\r\nContent-Type: text/plain; "
       "charset=utf-8\r\nConnection: close\r\n\r\n400 Bad Request: too many Host headers"},
      {"version 2", "GET / HTTP/2.0\r\nHost: x\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: "
       "close\r\n\r\n400 Bad Request"},
      {"bad content length", "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: "
       "close\r\n\r\n400 Bad Request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WireClient client(port());
    // The send result is ignored because the server may close before the whole request is written.
    client.Send(c.request);  // the server may close before it has read everything
    EXPECT_EQ(client.ReadAll(), c.want);
  }
  // The server is still there.
  auto r = RoundTrip(port(), Get("/font/list"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status(), 200);
}

TEST_F(ServerTest, HeadJustUnderTheLimitIsServed) {
  // The request line and fields together may take up to 1 MiB + 4 KiB, in one value if need be.
  std::string req = "GET /font/list HTTP/1.1\r\nHost: x\r\nX-Big: ";
  // The request line (25 bytes), Host field (9) and "X-Big: " (7) take 41 bytes, so the filler is
  // 1,052,672 - 41 - 4 and the final "\r\n\r\n" brings the total to exactly the limit.
  req += std::string((1u << 20) + 4096 - req.size() - 4, 'a');
  req += "\r\n\r\n";
  ASSERT_EQ(req.size(), (1u << 20) + 4096);
  auto r = RoundTrip(port(), req);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status(), 200);
}

TEST_F(ServerTest, OptionsStarIsAnsweredEmpty) {
  // No route matches '*', yet the answer is 200 with an empty body rather than the 404 page.
  auto r = RoundTrip(port(), "OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status(), 200);
  EXPECT_EQ(r->Header("Content-Length"), "0");
  EXPECT_EQ(r->body, "");
}

TEST_F(ServerTest, AThrowingHandlerOnlyClosesItsOwnConnection) {
  // A persistent connection is opened and used first, so the test can show it survives another
  // connection's failure.
  WireClient other(port());
  ASSERT_TRUE(other.Send(Get("/font/list")));
  ASSERT_TRUE(other.Read());

  testing::internal::CaptureStderr();
  WireClient c(port());
  ASSERT_TRUE(c.Send(Get("/throw")));
  const std::string got = c.ReadAll();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(got, "");  // nothing of the aborted response left its buffers
  EXPECT_NE(err.find("http: panic serving 127.0.0.1:"), std::string::npos) << err;
  EXPECT_NE(err.find("handler failed on purpose"), std::string::npos) << err;

  // The earlier persistent connection still works.
  ASSERT_TRUE(other.Send(Get("/font/list")));
  auto r = other.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status(), 200);
}

TEST_F(ServerTest, ABlockedHandlerDelaysNoOtherConnection) {
  WireClient blocked(port());
  ASSERT_TRUE(blocked.Send(Get("/block")));
  // Waiting here ensures the handler holds its thread before the other requests are sent.
  blocked_promise_.get_future().wait();

  // Immediate and blocking routes alike are answered while /block waits.
  auto a = RoundTrip(port(), Get("/font/list"));
  auto b = RoundTrip(port(), Get("/size?n=10"));
  auto c = RoundTrip(port(), Get("/tree/x"));
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->status(), 200);
  EXPECT_EQ(b->body, "abcdefghij");
  EXPECT_EQ(c->status(), 200);

  // Releasing lets the blocked handler finish, and its own connection then receives "released".
  release_promise_.set_value();
  auto r = blocked.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "released");
}

}  // namespace
}  // namespace tavro::http

namespace tavro::http {
namespace {

// Counts this process's open descriptors; the iterator's own descriptor appears in every reading
// alike, and an error yields 0.
size_t OpenDescriptors() {
  size_t n = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    (void)e;
    ++n;
  }
  return n;
}

TEST_F(ServerTest, RandomBytesGetAnAnswerOrAClosedConnectionAndLeakNothing) {
  const size_t before = OpenDescriptors();
  // A fixed seed makes the 300 mutated inputs the same on every run.
  std::mt19937 rng(20261215);
  const std::string seeds[] = {Get("/font/list?x=1"), Get("/size?n=3000", "POST", "HTTP/1.0"),
                               "GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                               "5\r\nhello\r\n0\r\n\r\n"};
  for (int i = 0; i < 300; ++i) {
    // Mutate a valid request: flip, insert and cut bytes at random.
    std::string bytes = seeds[static_cast<size_t>(i) % std::size(seeds)];
    // Between 1 and 8 edits; the loop stops early once the bytes are all erased.
    const int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits && !bytes.empty(); ++e) {
      const size_t at = rng() % bytes.size();
      switch (rng() % 3) {
        case 0:
          bytes[at] = static_cast<char>(rng() % 256);
          break;
        case 1:
          bytes.insert(at, 1, static_cast<char>(rng() % 256));
          break;
        default:
          // erase removes 1 to 4 bytes, fewer when the edit falls near the end of the string.
          bytes.erase(at, 1 + rng() % 4);
          break;
      }
    }
    WireClient c(port());
    ASSERT_TRUE(c.connected());
    c.Send(bytes);
    ::shutdown(c.fd(), SHUT_WR);  // a head cut short must not keep the connection waiting
    // Each input must bring either nothing or a response starting with a status line, within 5
    // seconds.
    const std::string got = c.ReadAll(std::chrono::seconds(5));
    EXPECT_TRUE(got.empty() || got.starts_with("HTTP/1.1 ") || got.starts_with("HTTP/1.0 "))
        << "input " << i << " answered with: " << got.substr(0, 40);
  }
  // Every connection is closed on both sides once the server's lingering closes have ended.
  size_t after = OpenDescriptors();
  // Polls up to 100 times at 20 ms, 2 s in all, while the server's lingering closes end.
  for (int i = 0; i < 100 && after > before; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    after = OpenDescriptors();
  }
  EXPECT_LE(after, before);
  // The server still answers after every mutated input.
  auto r = RoundTrip(port(), Get("/font/list"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status(), 200);
}

}  // namespace
}  // namespace tavro::http
