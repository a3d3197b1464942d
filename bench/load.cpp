// A bounded load on a running service: many clients on persistent connections mix signed
// version requests, folder listings, downloads and requests with a bad signature, while one more
// client runs full listings back to back. Prints what was answered and what went wrong.
//
//   load_client PORT KEY_HEX SECONDS CLIENTS FOLDER FILE_NAME
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lib/otherlib.h"
#include "lib/signing_key.h"
#include "support/wire.h"

namespace {

using tavro::test::WireClient;

// Each Op value indexes both arrays in Counts and kOpNames; kOps is the number of operations, so a
// new one goes before kOps and needs a name in kOpNames.
enum Op { kVersion, kFolder, kDownload, kBadSignature, kFullListing, kOps };
const char* const kOpNames[kOps] = {"version", "folder listing", "download", "bad signature",
                                    "full listing"};

// Shared by every client thread, hence atomic; bytes adds up the body of every answer read,
// whether or not its status was the expected one.
struct Counts {
  std::atomic<uint64_t> answered[kOps] = {};
  std::atomic<uint64_t> unexpected[kOps] = {};
  std::atomic<uint64_t> bytes{0};
};

// Alphanumerics and "/-_.~" pass through and every other byte becomes "%XX" in upper case, so a
// space becomes "%20" and the UTF-8 bytes of "é" become "%C3%A9".
std::string UrlEncode(const std::string& s) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The signed text is path, t and r only; the extra parameters sit before t but are not signed. r =
// "load" + n keeps requests distinct, and a bad signature is 64 zeros, the length of a hex
// SHA-256.
std::string Target(const tavro::lib::SigningKey& key, const std::string& path,
                   const std::string& extra, bool good, uint64_t n) {
  const std::string t = std::to_string(std::time(nullptr));
  const std::string r = "load" + std::to_string(n);
  const std::string s = good ? tavro::lib::HmacSha256Hex(key, path + t + r) : std::string(64, '0');
  return path + "?" + extra + (extra.empty() ? "" : "&") + "t=" + t + "&r=" + r + "&s=" + s;
}

// One request and its answer on a persistent connection, reconnecting when the service closed
// it. Returns whether the answer was the expected one.
bool Exchange(WireClient& c, int port, const std::string& target, int want_status, Counts& counts) {
  // A persistent connection the service has dropped fails on Send or Read; the reset makes the
  // second attempt reconnect, and a second failure gives false.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!c.connected()) {
      c = WireClient(port);
      // A full listing on a loaded machine can take far longer than a test's patience.
      c.set_timeout(std::chrono::seconds(300));
    }
    // A failed connect gives up at once without a second attempt.
    if (!c.connected()) return false;
    if (!c.Send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) {
      c = WireClient();
      continue;
    }
    auto r = c.Read();
    if (!r) {
      c = WireClient();
      continue;
    }
    counts.bytes += r->body.size();
    // Dropping the connection here makes the next request open a new one instead of writing to a
    // socket the service is closing.
    if (r->Header("Connection") == "close") c = WireClient();
    return r->status() == want_status;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s PORT KEY_HEX SECONDS CLIENTS FOLDER FILE_NAME\n", argv[0]);
    return 2;
  }
  // atoi gives 0 for text that is not a number, which the check below rejects for port, seconds
  // and clients.
  const int port = std::atoi(argv[1]);
  const auto key = tavro::lib::ParseSigningKey(argv[2]);
  const int seconds = std::atoi(argv[3]);
  const int clients = std::atoi(argv[4]);
  // Encoded once here and sent as "path=" and "fn=" in the query.
  const std::string folder = UrlEncode(argv[5]);
  const std::string file = UrlEncode(argv[6]);
  if (!key || port <= 0 || seconds <= 0 || clients <= 0) {
    std::fprintf(stderr, "load_client: bad arguments\n");
    return 2;
  }
  // Threads stop starting requests at the deadline, but a request in flight runs to its end, so a
  // run can last up to the 300-second timeout longer.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  Counts counts;
  // Shared by all threads so that every request, across clients, gets its own r.
  std::atomic<uint64_t> serial{0};

  auto client = [&](unsigned seed) {
    // Seeds 1 to clients give each client its own repeatable mix.
    std::mt19937 rng(seed);
    WireClient c;
    while (std::chrono::steady_clock::now() < deadline) {
      // With pick in 0..9: 0 to 3 version, 4 and 5 folder, 6 and 7 download, 8 and 9 bad
      // signature.
      const unsigned pick = rng() % 10;  // 4 version, 2 folder, 2 download, 2 bad signature
      const Op op = pick < 4 ? kVersion : pick < 6 ? kFolder : pick < 8 ? kDownload : kBadSignature;
      const uint64_t n = serial++;
      bool ok = false;
      switch (op) {
        case kVersion:
          ok = Exchange(c, port, Target(*key, "/font/version", "", true, n), 200, counts);
          break;
        case kFolder:
          ok = Exchange(c, port, Target(*key, "/font/list/path", "path=" + folder, true, n), 200,
                        counts);
          break;
        case kDownload:
          ok = Exchange(c, port, Target(*key, "/font/file", "fn=" + file, true, n), 200, counts);
          break;
        default:
          // A bad signature counts as answered only when the service replies 500.
          ok = Exchange(c, port, Target(*key, "/font/version", "", false, n), 500, counts);
          break;
      }
      (ok ? counts.answered : counts.unexpected)[op]++;
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i)
    threads.emplace_back(client, static_cast<unsigned>(i + 1));
  // One more thread runs full listings, so threads ends up with clients + 1 entries.
  threads.emplace_back([&] {
    WireClient c;
    while (std::chrono::steady_clock::now() < deadline) {
      const bool ok =
          Exchange(c, port, Target(*key, "/font/list", "", true, serial++), 200, counts);
      (ok ? counts.answered : counts.unexpected)[kFullListing]++;
    }
  });
  for (auto& t : threads)
    t.join();

  uint64_t answered = 0;
  uint64_t unexpected = 0;
  for (int op = 0; op < kOps; ++op) {
    std::printf("%-16s answered %10llu  unexpected %6llu\n", kOpNames[op],
                static_cast<unsigned long long>(counts.answered[op].load()),
                static_cast<unsigned long long>(counts.unexpected[op].load()));
    answered += counts.answered[op];
    unexpected += counts.unexpected[op];
  }
  std::printf("total            answered %10llu  unexpected %6llu  body bytes %llu\n",
              static_cast<unsigned long long>(answered),
              static_cast<unsigned long long>(unexpected),
              static_cast<unsigned long long>(counts.bytes.load()));
  // The exit status is 1 when any operation got an unexpected answer or none.
  return unexpected == 0 ? 0 : 1;
}
