// A plain-socket HTTP client for tests that look at the exact bytes on the wire.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavro::test {

struct WireResponse {
  std::string status_line;                                   // "HTTP/1.1 200 OK"
  std::vector<std::pair<std::string, std::string>> headers;  // in wire order
  std::string head;                                          // raw head, CRLFs included
  std::string body;                                          // de-chunked
  bool chunked = false;
  bool closed = false;  // the body ended with the connection

  int status() const;
  // First value of a header (exact name); nothing when absent.
  std::optional<std::string> Header(std::string_view name) const;
  std::vector<std::string> HeaderNames() const;
};

class WireClient {
 public:
  WireClient() = default;
  explicit WireClient(int port, const char* host = "127.0.0.1");
  ~WireClient();
  WireClient(WireClient&& other) noexcept;
  WireClient& operator=(WireClient&& other) noexcept;
  WireClient(const WireClient&) = delete;
  WireClient& operator=(const WireClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  // How long a read waits for more bytes before it gives up (10 s unless set).
  void set_timeout(std::chrono::milliseconds t) { timeout_ = t; }
  bool Send(std::string_view bytes);
  // Reads one response. `head_request` tells that no body follows whatever the headers say.
  std::optional<WireResponse> Read(bool head_request = false);
  // Reads until the peer closes (or the timeout passes); returns everything read.
  std::string ReadAll(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // True when the peer has closed the connection (reads EOF or reset within the timeout).
  bool PeerClosed(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  int fd() const { return fd_; }

 private:
  bool Fill(std::chrono::milliseconds timeout);
  std::optional<std::string> ReadLine();

  int fd_ = -1;
  std::chrono::milliseconds timeout_{10000};
  std::string buf_;
  bool eof_ = false;
};

// Sends one request on a new connection and reads its response.
std::optional<WireResponse> RoundTrip(int port, std::string_view request,
                                      bool head_request = false);

}  // namespace tavro::test
