#include "http/server.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>
#include <iostream>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "http/request_head.h"
#include "http/request_parser.h"
#include "http/worker_pool.h"
#include "platform/sendfile.h"

namespace tavro::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);

// Accept errors after which accepting again can succeed once the system recovers.
bool IsTemporaryAcceptError(const error_code& ec) {
  if (ec.category() != boost::system::system_category()) return false;
  switch (ec.value()) {
    case EINTR:
    case EAGAIN:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case ECONNRESET:
    case ETIMEDOUT:
    case EPROTO:
      return true;
    default:
      return false;
  }
}

std::string FormatDelay(std::chrono::milliseconds d) {
  if (d.count() >= 1000 && d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + "s";
  return std::to_string(d.count()) + "ms";
}

std::string EndpointText(const tcp::endpoint& ep) {
  const auto addr = ep.address();
  std::string host = addr.to_string();
  if (addr.is_v6()) host = "[" + host + "]";
  return host + ":" + std::to_string(ep.port());
}

void ReportToStderr(const std::string& line) {
  // One write per report so that concurrent reports do not interleave.
  std::string text = line;
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

struct BlockingOutcome {
  bool close = false;
};

// Runs the route's handler, or the built-in answer. A handler that throws is reported on
// standard error; false then, and the connection must be closed without sending what it wrote.
bool RunHandler(const Route* route, const Resolution& res, ResponseWriter& w, const Request& req,
                const std::string& remote) {
  try {
    if (route != nullptr) {
      route->handler(w, req);
    } else {
      ServeBuiltin(res, w, req);
    }
    return true;
  } catch (const std::exception& e) {
    ReportToStderr("http: panic serving " + remote + ": " + e.what());
  } catch (...) {
    ReportToStderr("http: panic serving " + remote + ": unknown exception");
  }
  return false;
}

}  // namespace

bool SplitHostPort(std::string_view address, std::string& host, std::string& port) {
  const size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view h = address.substr(0, colon);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  host = std::string(h);
  port = std::string(address.substr(colon + 1));
  return true;
}

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
  Impl(const Router& r, ServerOptions o)
      : router(r), options(o), io(static_cast<int>(ThreadCount(o))), acceptor(io) {}

  static unsigned ThreadCount(const ServerOptions& o) { return std::max(1u, o.io_threads); }

  asio::awaitable<void> AcceptLoop();
  asio::awaitable<void> Session(tcp::socket sock);
  asio::awaitable<void> CloseGracefully(tcp::socket& sock, beast::flat_buffer& buffer);

  // Runs `f` on a pool thread and resumes the coroutine on the network threads afterwards.
  asio::awaitable<BlockingOutcome> RunBlocking(std::function<BlockingOutcome()> f);

  void Track(int fd) {
    std::lock_guard lock(conn_mu);
    open_fds.insert(fd);
  }
  void Untrack(int fd) {
    std::lock_guard lock(conn_mu);
    open_fds.erase(fd);
  }

  // Members are destroyed bottom-up: the pool first (its tasks use sockets that live in the
  // coroutines and post their completions to `io`), then the coroutines with `io`, which
  // untrack their sockets under `conn_mu`.
  const Router& router;
  const ServerOptions options;
  std::mutex conn_mu;
  std::set<int> open_fds;
  std::atomic<bool> stopping{false};
  std::optional<Result<void>> outcome;
  std::string listen_address;
  asio::io_context io;
  tcp::acceptor acceptor;
  WorkerPool pool;
};

asio::awaitable<BlockingOutcome> Server::Impl::RunBlocking(std::function<BlockingOutcome()> f) {
  using R = BlockingOutcome;
  auto initiate = [this, f = std::move(f)](auto handler) mutable {
    using H = decltype(handler);
    auto shared = std::make_shared<H>(std::move(handler));
    auto task = [shared, f = std::move(f)]() mutable {
      R r = f();
      auto ex = asio::get_associated_executor(*shared);
      asio::post(ex, [shared, r = std::move(r)]() mutable { (*shared)(std::move(r)); });
    };
    if (!pool.Submit(std::move(task))) {
      // No thread could be started: the request is answered as if its handler had failed.
      R r{};
      r.close = true;
      auto ex = asio::get_associated_executor(*shared);
      asio::post(ex, [shared, r]() mutable { (*shared)(std::move(r)); });
    }
  };
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(R)>(
      std::move(initiate), asio::use_awaitable);
}

asio::awaitable<void> Server::Impl::AcceptLoop() {
  std::chrono::milliseconds delay{0};
  asio::steady_timer timer(io);
  for (;;) {
    auto [ec, sock] = co_await acceptor.async_accept(kUseTuple);
    if (ec) {
      if (stopping || ec == asio::error::operation_aborted) {
        outcome = Result<void>();
        break;
      }
      if (IsTemporaryAcceptError(ec)) {
        delay = delay.count() == 0 ? std::chrono::milliseconds(5)
                                   : std::min(delay * 2, std::chrono::milliseconds(1000));
        ReportToStderr("http: Accept error: accept tcp " + listen_address + ": " + ec.message() +
                       "; retrying in " + FormatDelay(delay));
        timer.expires_after(delay);
        co_await timer.async_wait(kUseTuple);
        continue;
      }
      outcome = MakeError("accept tcp " + listen_address + ": " + ec.message());
      break;
    }
    delay = std::chrono::milliseconds(0);
    asio::co_spawn(io, Session(std::move(sock)), asio::detached);
  }
  io.stop();
}

asio::awaitable<void> Server::Impl::CloseGracefully(tcp::socket& sock, beast::flat_buffer& buffer) {
  // Send FIN first and read what the client still sends for a moment, so that our last
  // response is not destroyed by a reset for unread input.
  error_code ec;
  sock.shutdown(tcp::socket::shutdown_send, ec);
  if (!ec) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(io, std::chrono::milliseconds(500));
    auto drain = [&]() -> asio::awaitable<void> {
      std::array<char, 4096> scratch;
      for (;;) {
        auto [rec, n] = co_await sock.async_read_some(asio::buffer(scratch), kUseTuple);
        if (rec) co_return;
      }
    };
    co_await (drain() || timer.async_wait(asio::use_awaitable));
  }
  buffer.clear();
  sock.close(ec);
}

asio::awaitable<void> Server::Impl::Session(tcp::socket sock) {
  const int fd = sock.native_handle();
  Track(fd);
  struct Untracker {
    Impl* impl;
    int fd;
    ~Untracker() { impl->Untrack(fd); }
  } untracker{this, fd};

  error_code ec;
  sock.set_option(tcp::no_delay(true), ec);
  std::string remote;
  if (auto ep = sock.remote_endpoint(ec); !ec) remote = EndpointText(ep);

  beast::flat_buffer buffer;
  for (;;) {
    RequestParser parser;
    parser.header_limit(static_cast<std::uint32_t>(
        std::min<uint64_t>(options.header_limit, std::numeric_limits<std::uint32_t>::max())));
    parser.body_limit(boost::none);

    auto [rec, n] = co_await bhttp::async_read_header(sock, buffer, parser, kUseTuple);
    (void)n;
    if (rec) {
      if (auto refusal = RefusalForReadError(rec)) {
        co_await asio::async_write(sock, asio::buffer(refusal->wire), kUseTuple);
        co_await CloseGracefully(sock, buffer);
      } else {
        sock.close(ec);  // the peer went away or the connection broke: nobody to answer
      }
      co_return;
    }

    auto built = BuildRequest(std::move(parser.head), remote);
    if (auto* refusal = std::get_if<Refusal>(&built)) {
      co_await asio::async_write(sock, asio::buffer(refusal->wire), kUseTuple);
      co_await CloseGracefully(sock, buffer);
      co_return;
    }
    Request& req = std::get<Request>(built);

    const PendingBody body = PendingBodyOf(req, parser);

    const Resolution res = router.Resolve(req);
    const Route* route = res.kind == Resolution::Kind::kRoute ? res.route : nullptr;
    if (route != nullptr) route->served.fetch_add(1, std::memory_order_relaxed);
    const bool immediate = (route == nullptr || route->dispatch == Dispatch::kImmediate) &&
                           body.state == BodyState::kNone;

    bool close = false;
    if (immediate) {
      ResponseWriter w(req, nullptr);
      if (!RunHandler(route, res, w, req, remote)) {
        sock.close(ec);
        co_return;
      }
      close = w.Finish();
      const std::string out = w.TakeOutput();
      auto [wec, wn] = co_await asio::async_write(sock, asio::buffer(out), kUseTuple);
      (void)wn;
      if (wec) close = true;
    } else {
      // The handler may block: it runs on a pool thread and writes to the socket itself,
      // while this coroutine waits without holding a network thread.
      auto result = co_await RunBlocking([&, route]() -> BlockingOutcome {
        auto sink = [&sock](std::string_view bytes) {
          error_code wec;
          asio::write(sock, asio::buffer(bytes.data(), bytes.size()), wec);
          return !wec;
        };
        auto drain = [&sock, &buffer, &parser](uint64_t limit) {
          return DrainBody(sock, buffer, parser, limit);
        };
        // File bodies go from the page cache to the socket without a copy through this process.
        auto file_sink = [&sock](int file, int64_t offset, int64_t length) -> int64_t {
          const int out = sock.native_handle();
          int64_t sent = 0;
          while (sent < length) {
            const auto chunk = static_cast<size_t>(std::min<int64_t>(length - sent, 1 << 30));
            const ssize_t done = platform::SendFileChunk(out, file, offset + sent, chunk);
            if (done > 0) {
              sent += done;
            } else if (done == 0) {
              break;  // the file ended before the announced length
            } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
              pollfd p{out, POLLOUT, 0};
              ::poll(&p, 1, -1);  // the socket is non-blocking: wait for room
            } else if (errno != EINTR) {
              return sent > 0 ? sent : -1;
            }
          }
          return sent;
        };
        ResponseWriter w(req, sink);
        w.SetRequestBody(body.state, body.remaining, drain);
        w.SetFileSink(file_sink);
        if (!RunHandler(route, res, w, req, remote)) return BlockingOutcome{true};
        return BlockingOutcome{w.Finish()};
      });
      close = result.close;
    }
    if (close || !parser.is_done()) {
      co_await CloseGracefully(sock, buffer);
      co_return;
    }
  }
}

Server::Server(const Router& router, ServerOptions options)
    : impl_(std::make_shared<Impl>(router, options)) {
  // Writes to a peer that has gone must fail with EPIPE, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
}

Server::~Server() {
  Shutdown();
  {
    // Wake handlers blocked on a socket so that the pool can wind down.
    std::lock_guard lock(impl_->conn_mu);
    for (int fd : impl_->open_fds)
      ::shutdown(fd, SHUT_RDWR);
  }
}

Result<std::string> Server::Listen(std::string_view address) {
  std::string host;
  std::string port;
  if (!SplitHostPort(address, host, port)) {
    return MakeError("listen tcp " + std::string(address) + ": missing port in address");
  }
  error_code ec;
  tcp::resolver resolver(impl_->io);
  auto results = resolver.resolve(host, port, tcp::resolver::passive, ec);
  if (ec || results.empty()) {
    return MakeError("listen tcp " + std::string(address) + ": " + ec.message());
  }
  const tcp::endpoint ep = results.begin()->endpoint();
  auto& acc = impl_->acceptor;
  acc.open(ep.protocol(), ec);
  if (!ec) acc.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acc.bind(ep, ec);
  if (!ec) acc.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    error_code ignored;
    acc.close(ignored);
    return MakeError("listen tcp " + std::string(address) + ": bind: " + ec.message());
  }
  const tcp::endpoint local = acc.local_endpoint(ec);
  impl_->listen_address = EndpointText(local);
  return impl_->listen_address;
}

Result<void> Server::Serve() {
  auto impl = impl_;
  if (!impl->acceptor.is_open()) return MakeError("http: Server closed");
  asio::co_spawn(impl->io, impl->AcceptLoop(), asio::detached);
  const unsigned n = Impl::ThreadCount(impl->options);
  std::vector<std::thread> threads;
  threads.reserve(n > 0 ? n - 1 : 0);
  for (unsigned i = 1; i < n; ++i) {
    threads.emplace_back([impl] { impl->io.run(); });
  }
  impl->io.run();
  for (auto& t : threads)
    t.join();
  if (impl->outcome) return *impl->outcome;
  return {};
}

void Server::Shutdown() {
  // io_context::stop is thread-safe; the acceptor closes with the server.
  impl_->stopping = true;
  impl_->io.stop();
}

Result<void> ListenAndServe(std::string_view address, const Router& router, ServerOptions options) {
  Server server(router, options);
  auto bound = server.Listen(address);
  if (!bound) return bound.error();
  return server.Serve();
}

}  // namespace tavro::http
