// Running out of descriptors must not end serving: accepting pauses, backs off and resumes once
// descriptors are free again.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "http/server.h"
#include "support/test_server.h"
#include "support/wire.h"

namespace tavro::http {
namespace {

TEST(AcceptBackoffTest, ServingResumesWhenDescriptorsAreFreeAgain) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer runtime probes memory through a pipe of its own; with every descriptor taken
  // that probe fails and its checks report valid objects as broken.
  GTEST_SKIP() << "needs descriptors that the sanitizer runtime takes for itself";
#endif
  Router router;
  ASSERT_TRUE(router.Handle(
      "/ping", [](ResponseWriter& w, const Request&) { w.Write("pong"); }, Dispatch::kImmediate));
  test::TestServer server(router, ServerOptions{.io_threads = 1});

  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  low.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);

  testing::internal::CaptureStderr();
  // Take every free descriptor but one, which the client's socket gets.
  std::vector<int> hogs;
  for (;;) {
    const int fd = ::open("/dev/null", O_RDONLY);
    if (fd < 0) break;
    hogs.push_back(fd);
  }
  ASSERT_FALSE(hogs.empty());
  ::close(hogs.back());
  hogs.pop_back();

  test::WireClient client(server.port());
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.Send("GET /ping HTTP/1.1\r\nHost: x\r\n\r\n"));
  // Let the server fail to accept a few times: 5 + 10 + 20 + 40 ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  for (int fd : hogs)
    ::close(fd);
  auto r = client.Read();
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);

  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "pong");
  EXPECT_NE(err.find("http: Accept error: accept tcp 127.0.0.1:"), std::string::npos) << err;
  EXPECT_NE(err.find("; retrying in 5ms\n"), std::string::npos) << err;
  EXPECT_NE(err.find("; retrying in 10ms\n"), std::string::npos) << err;
  EXPECT_NE(err.find("; retrying in 20ms\n"), std::string::npos) << err;
}

}  // namespace
}  // namespace tavro::http
