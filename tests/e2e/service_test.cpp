// The built service executable: where it listens, when it gives up, how it treats its key, and
// what many idle connections cost it.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "lib/otherlib.h"
#include "lib/signing_key.h"
#include "support/port_blocker.h"
#include "support/process.h"
#include "support/wire.h"

namespace tavro::test {
namespace {

constexpr std::array<int, 5> kPorts = {31248, 32496, 34992, 39984, 49968};
constexpr const char* kKeyHex = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";

std::string SignedVersionRequest() {
  const auto key = lib::ParseSigningKey(kKeyHex);
  const std::string t = std::to_string(std::time(nullptr));
  return "GET /font/version?t=" + t +
         "&r=e2e&s=" + lib::HmacSha256Hex(*key, "/font/version" + t + "e2e") +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// The port of the list that answers a signed version request, waiting for the service to come
// up; 0 when none does in time.
// The port of the list on which `child` itself serves (its diagnostics name its command line),
// waiting for it to come up; 0 when it does not in time.
int FindOwnPort(ChildProcess& child) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    for (int port : kPorts) {
      WireClient c(port);
      // A port held by another program accepts but never answers.
      c.set_timeout(std::chrono::milliseconds(200));
      if (!c.connected() || !c.Send("GET /debug/pprof/cmdline HTTP/1.1\r\nHost: x\r\n\r\n")) {
        continue;
      }
      auto r = c.Read();
      if (r && r->status() == 200 && r->body == child.path()) return port;
    }
    if (child.Wait(std::chrono::milliseconds(0))) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}

// The port on which `child` serves and answers a signed version request.
int WaitForService(ChildProcess& child) {
  const int port = FindOwnPort(child);
  if (port == 0) return 0;
  auto r = RoundTrip(port, SignedVersionRequest());
  return r && r->Header("Content-Type") == "application/json;charset=UTF-8" ? port : 0;
}

class ServiceTest : public testing::Test {
 protected:
  ServiceTest() : exe_(MakeBundleCopy(dir_.path(), TAVRO_SERVICE_EXE)) {}

  std::string resources() const { return dir_.path() + "/TavroLocalFont.app/Contents/Resources"; }

  TempDir dir_;
  std::string exe_;
};

TEST_F(ServiceTest, ServesOnTheFirstFreePortOfTheList) {
  for (size_t taken = 0; taken < kPorts.size(); ++taken) {
    SCOPED_TRACE("ports taken before: " + std::to_string(taken));
    std::vector<std::unique_ptr<PortBlocker>> blockers;
    for (size_t i = 0; i < taken; ++i) {
      blockers.push_back(std::make_unique<PortBlocker>(kPorts[i]));
      ASSERT_TRUE(blockers.back()->ok()) << "port " << kPorts[i] << " is used by something else";
    }
    ChildProcess service(exe_, {{"TAVRO_FONT_SIGNING_KEY", kKeyHex}});
    EXPECT_EQ(WaitForService(service), kPorts[taken]);
  }
}

TEST_F(ServiceTest, ExitsQuietlyWithStatusZeroWhenEveryPortIsTaken) {
  std::vector<std::unique_ptr<PortBlocker>> blockers;
  for (int port : kPorts) {
    blockers.push_back(std::make_unique<PortBlocker>(port));
    ASSERT_TRUE(blockers.back()->ok()) << "port " << port << " is used by something else";
  }
  ChildProcess service(exe_, {{"TAVRO_FONT_SIGNING_KEY", kKeyHex}});
  const auto status = service.Wait(std::chrono::seconds(10));
  ASSERT_TRUE(status) << "the service did not end";
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  EXPECT_EQ(service.Stdout(), "currentPid: " + std::to_string(service.pid()) + "\n");
  EXPECT_EQ(service.Stderr(), "");
}

TEST_F(ServiceTest, DoesNotStartWithoutItsFontLibrary) {
  ASSERT_TRUE(std::filesystem::remove(resources() + "/libskia.so"));
  ChildProcess service(exe_, {{"TAVRO_FONT_SIGNING_KEY", kKeyHex}});
  const auto status = service.Wait(std::chrono::seconds(10));
  ASSERT_TRUE(status) << "the service started without its font library";
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_NE(WEXITSTATUS(*status), 0);
  EXPECT_NE(service.Stderr().find("libskia.so"), std::string::npos) << service.Stderr();
}

TEST_F(ServiceTest, ListensOnTheIpv4LoopbackOnly) {
  ChildProcess service(exe_, {{"TAVRO_FONT_SIGNING_KEY", kKeyHex}});
  const int port = WaitForService(service);
  ASSERT_NE(port, 0);
  EXPECT_FALSE(WireClient(port, "::1").connected());

  // Any other address of this machine: connections are refused there.
  ifaddrs* list = nullptr;
  ASSERT_EQ(getifaddrs(&list), 0);
  int checked = 0;
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
    if (std::string(text).starts_with("127.")) continue;
    EXPECT_FALSE(WireClient(port, text).connected()) << text;
    ++checked;
  }
  freeifaddrs(list);
  if (checked == 0) GTEST_SKIP() << "this machine has no IPv4 address besides the loopback";
}

TEST_F(ServiceTest, WithoutAKeyItStartsSaysWhereItLookedAndRefusesSignatures) {
  ChildProcess service(exe_, {{"TAVRO_FONT_SIGNING_KEY", std::nullopt}});
  // The service answers, but no signature can be right.
  const int port = FindOwnPort(service);
  ASSERT_NE(port, 0);
  auto r = RoundTrip(port, SignedVersionRequest());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status(), 500);
  EXPECT_EQ(r->body, "sign wrong\n");
  const std::string out = service.Stdout();
  // The "currentPid:" line comes first, then the one line about the key.
  EXPECT_TRUE(out.starts_with("currentPid: " + std::to_string(service.pid()) + "\n")) << out;
  EXPECT_NE(out.find("TAVRO_FONT_SIGNING_KEY"), std::string::npos) << out;
  EXPECT_NE(out.find(std::filesystem::canonical(resources()).string() + "/signing.key"),
            std::string::npos)
      << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
}

TEST_F(ServiceTest, KeyFromTheBundleFileWorksAndNoKeyIsEverPrinted) {
  {
    std::ofstream key(resources() + "/signing.key");
    key << kKeyHex << "\n";
  }
  ChildProcess service(exe_, {{"TAVRO_FONT_SIGNING_KEY", std::nullopt}});
  ASSERT_NE(WaitForService(service), 0);
  service.Kill();
  EXPECT_EQ(service.Stdout(), "currentPid: " + std::to_string(service.pid()) + "\n");

  // A malformed key is reported without its text.
  const std::string bad = "secret-but-not-hex-secret-but-no";
  ChildProcess bad_env(exe_, {{"TAVRO_FONT_SIGNING_KEY", bad}});
  for (int i = 0; i < 500 && bad_env.Stdout().find("SIGNING_KEY") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string out = bad_env.Stdout() + bad_env.Stderr();
  EXPECT_NE(out.find("TAVRO_FONT_SIGNING_KEY"), std::string::npos) << out;
  EXPECT_EQ(out.find(bad), std::string::npos) << out;
}

TEST_F(ServiceTest, ASecondCopyEndsTheFirstAndServes) {
  ChildProcess first(exe_, {{"TAVRO_FONT_SIGNING_KEY", kKeyHex}});
  ASSERT_NE(WaitForService(first), 0);
  ChildProcess second(exe_, {{"TAVRO_FONT_SIGNING_KEY", kKeyHex}});
  const auto status = first.Wait(std::chrono::seconds(10));
  ASSERT_TRUE(status) << "the first copy is still running";
  ASSERT_TRUE(WIFSIGNALED(*status));
  EXPECT_EQ(WTERMSIG(*status), SIGKILL);
  // The second serves, on the first port or, while the old one's port is not yet free, a later.
  EXPECT_NE(WaitForService(second), 0);
  EXPECT_FALSE(second.Wait(std::chrono::milliseconds(0)));
}

TEST_F(ServiceTest, ProcessesWithSimilarNamesAreLeftAlone) {
  // Copies of a harmless program under names that only resemble the service's.
  const std::string name = std::filesystem::path(TAVRO_SERVICE_EXE).filename().string();
  std::string upper = name;
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::vector<std::string> names = {name.substr(0, 15),  // the kernel's short form
                                          name.substr(0, name.size() - 1), name + "_old", upper};
  std::vector<std::unique_ptr<ChildProcess>> decoys;
  for (const std::string& n : names) {
    const std::string path = dir_.path() + "/" + n;
    std::filesystem::copy_file("/bin/sleep", path);
    decoys.push_back(std::make_unique<ChildProcess>(
        path, std::map<std::string, std::optional<std::string>>{}, std::vector<std::string>{"60"}));
  }
  ChildProcess service(exe_, {{"TAVRO_FONT_SIGNING_KEY", kKeyHex}});
  ASSERT_NE(WaitForService(service), 0);
  for (size_t i = 0; i < decoys.size(); ++i) {
    EXPECT_FALSE(decoys[i]->Wait(std::chrono::milliseconds(0))) << names[i] << " was ended";
  }
}

TEST_F(ServiceTest, AnswersAgainOnceAFloodThatTookEveryDescriptorEnds) {
  ChildProcess service(exe_, {{"TAVRO_FONT_SIGNING_KEY", kKeyHex}}, {}, 64);
  const int port = WaitForService(service);
  ASSERT_NE(port, 0);
  {
    std::vector<WireClient> flood;
    for (int i = 0; i < 150; ++i)
      flood.emplace_back(port);
    // Connections beyond the limit wait in the kernel's queue while accepting fails.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (service.Stderr().find("; retrying in ") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_NE(service.Stderr().find("http: Accept error: accept tcp 127.0.0.1:"), std::string::npos)
        << service.Stderr();
  }
  // The flood has ended: the service accepts and answers again.
  std::optional<WireResponse> r;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!(r && r->status() == 200) && std::chrono::steady_clock::now() < deadline) {
    r = RoundTrip(port, SignedVersionRequest());
  }
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "\"v1.0.3\"");
  EXPECT_FALSE(service.Wait(std::chrono::milliseconds(0)));
}

// Raises the descriptor limit of this process (and of the children it starts) to `want`.
bool RaiseDescriptorLimit(rlim_t want) {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return false;
  if (lim.rlim_cur >= want) return true;
  if (lim.rlim_max < want) lim.rlim_max = want;  // only root may raise the hard limit
  lim.rlim_cur = want;
  return setrlimit(RLIMIT_NOFILE, &lim) == 0;
}

int CountEntries(const std::string& dir) {
  int n = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    (void)e;
    ++n;
  }
  return n;
}

int CountThreads(pid_t pid) {
  return CountEntries("/proc/" + std::to_string(pid) + "/task");
}

TEST_F(ServiceTest, TenThousandStalledConnectionsCostNoThreadEach) {
  constexpr int kIdle = 5000;
  constexpr int kHalfHeads = 5000;
  if (!RaiseDescriptorLimit(kIdle + kHalfHeads + 1000)) {
    GTEST_SKIP() << "cannot raise the descriptor limit to " << kIdle + kHalfHeads + 1000;
  }
  ChildProcess service(exe_, {{"TAVRO_FONT_SIGNING_KEY", kKeyHex}});
  const int port = WaitForService(service);
  ASSERT_NE(port, 0);
  const int threads_before = CountThreads(service.pid());
  const int fds_before = CountEntries("/proc/" + std::to_string(service.pid()) + "/fd");
  {
    std::vector<WireClient> clients;
    clients.reserve(kIdle + kHalfHeads);
    for (int i = 0; i < kIdle; ++i) {
      clients.emplace_back(port);
      ASSERT_TRUE(clients.back().connected()) << "connection " << i;
    }
    for (int i = 0; i < kHalfHeads; ++i) {
      clients.emplace_back(port);
      ASSERT_TRUE(clients.back().connected()) << "connection " << kIdle + i;
      ASSERT_TRUE(
          clients.back().Send("GET /font/version?t=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Half: "));
    }

    // A fresh signed request is answered while all of them wait.
    auto r = RoundTrip(port, SignedVersionRequest());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status(), 200);
    EXPECT_EQ(r->body, "\"v1.0.3\"");

    const int threads_after = CountThreads(service.pid());
    EXPECT_LT(threads_after, threads_before + 10)
        << "threads before: " << threads_before << ", after: " << threads_after;
  }
  // The clients are gone: so are their descriptors in the service.
  int fds_after = 0;
  for (int i = 0; i < 200; ++i) {
    fds_after = CountEntries("/proc/" + std::to_string(service.pid()) + "/fd");
    if (fds_after <= fds_before) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_LE(fds_after, fds_before);
}

}  // namespace
}  // namespace tavro::test
