/*
 * Speaks HTTP/1.1 over a raw TCP socket so tests see the exact response bytes. Received bytes
 * collect in a buffer that Fill tops up with one poll-bounded recv. ReadLine and Read consume from
 * the buffer's front, so bytes past one response stay for the next Read on the same connection.
 * Once a read sees end of stream, eof_ makes every later Fill fail at once.
 */
#include "support/wire.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace tavro::test {

int WireResponse::status() const {
  // For "HTTP/1.1 404 Not Found", atoi reads from just after the first space and stops at the next
  // non-digit, giving 404. A line with no space gives 0.
  const size_t sp = status_line.find(' ');
  if (sp == std::string::npos) return 0;
  return std::atoi(status_line.c_str() + sp + 1);
}

std::optional<std::string> WireResponse::Header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (n == name) return v;
  }
  return std::nullopt;
}

std::vector<std::string> WireResponse::HeaderNames() const {
  std::vector<std::string> names;
  for (const auto& h : headers)
    names.push_back(h.first);
  return names;
}

WireClient::WireClient(int port, const char* host) {
  // Any colon in the host, as in "::1", selects IPv6.
  const bool v6 = std::strchr(host, ':') != nullptr;
  fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  if (fd_ < 0) return;
  int rc = -1;
  if (v6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET6, host, &a.sin6_addr);
    rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host, &a.sin_addr);
    rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  // On a failed connect the descriptor is closed and fd_ stays -1, so connected() reports false.
  if (rc != 0) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  // Disables Nagle's algorithm so each small Send leaves at once.
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

WireClient::~WireClient() {
  if (fd_ < 0) return;
  // Close with a reset: a client port left in TIME_WAIT could be one of the service's fixed
  // ports and keep it from binding there for a minute.
  linger lg{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  ::close(fd_);
}

WireClient::WireClient(WireClient&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), buf_(std::move(other.buf_)), eof_(other.eof_) {}

WireClient& WireClient::operator=(WireClient&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    buf_ = std::move(other.buf_);
    eof_ = other.eof_;
  }
  return *this;
}

bool WireClient::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a write to a closed peer fail with an error instead of raising SIGPIPE; a
    // partial send loops on the remainder.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool WireClient::Fill(std::chrono::milliseconds timeout) {
  if (eof_ || fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  // Zero from poll is a timeout and leaves eof_ unset, so a later Fill may still succeed.
  if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
  char tmp[65536];
  const ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
  // Zero bytes means the peer closed; an error such as a reset is treated the same.
  if (n <= 0) {
    eof_ = true;
    return false;
  }
  buf_.append(tmp, static_cast<size_t>(n));
  return true;
}

std::optional<std::string> WireClient::ReadLine() {
  for (;;) {
    if (const size_t pos = buf_.find("\r\n"); pos != std::string::npos) {
      std::string line = buf_.substr(0, pos);
      buf_.erase(0, pos + 2);
      return line;
    }
    if (!Fill(timeout_)) return std::nullopt;
  }
}

std::optional<WireResponse> WireClient::Read(bool head_request) {
  WireResponse r;
  auto status = ReadLine();
  if (!status) return std::nullopt;
  r.status_line = *status;
  r.head = *status + "\r\n";
  for (;;) {
    auto line = ReadLine();
    if (!line) return std::nullopt;
    r.head += *line + "\r\n";
    // The blank line ends the head and is still appended, so head ends with an empty CRLF line.
    if (line->empty()) break;
    const size_t colon = line->find(':');
    std::string value = line->substr(colon + 1);
    // Only one leading space is removed, so "Content-Length:  5" keeps one space.
    if (!value.empty() && value.front() == ' ') value.erase(0, 1);
    r.headers.emplace_back(line->substr(0, colon), value);
  }
  const int code = r.status();
  // These responses carry no body, so reading stops after the head.
  if (head_request || code == 204 || code == 304 || (code >= 100 && code < 200)) return r;
  if (r.Header("Transfer-Encoding") == "chunked") {
    r.chunked = true;
    for (;;) {
      auto size_line = ReadLine();
      if (!size_line) return std::nullopt;
      const size_t size = std::strtoul(size_line->c_str(), nullptr, 16);
      if (size == 0) {
        ReadLine();  // the empty line after the last chunk
        return r;
      }
      // Each chunk is followed by CRLF, so size + 2 bytes must be buffered: for size line "1a"
      // that is 26 data bytes plus 2.
      while (buf_.size() < size + 2) {
        if (!Fill(timeout_)) return std::nullopt;
      }
      r.body += buf_.substr(0, size);
      buf_.erase(0, size + 2);
    }
  }
  if (auto cl = r.Header("Content-Length")) {
    const size_t size = std::strtoul(cl->c_str(), nullptr, 10);
    while (buf_.size() < size) {
      if (!Fill(timeout_)) return std::nullopt;
    }
    r.body = buf_.substr(0, size);
    buf_.erase(0, size);
    return r;
  }
  // No length: the body runs to the end of the connection.
  while (Fill(timeout_)) {
  }
  // Whatever Fill gathered before EOF or a timeout becomes the body; closed tells which.
  r.body = std::move(buf_);
  buf_.clear();
  r.closed = eof_;
  return r;
}

std::string WireClient::ReadAll(std::chrono::milliseconds timeout) {
  while (Fill(timeout)) {
  }
  std::string out = std::move(buf_);
  buf_.clear();
  return out;
}

bool WireClient::PeerClosed(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!eof_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // A timeout without EOF means the peer is still open.
    if (!Fill(left) && !eof_) return false;
  }
  return true;
}

std::optional<WireResponse> RoundTrip(int port, std::string_view request, bool head_request) {
  WireClient c(port);
  if (!c.connected() || !c.Send(request)) return std::nullopt;
  return c.Read(head_request);
}

}  // namespace tavro::test
