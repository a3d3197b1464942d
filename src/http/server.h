// The HTTP/1.x server: one listener, a route table, asynchronous connections. Every accepted
// connection is served by a coroutine of its own; requests on one connection are answered in
// order, connections run side by side without a limit on their number and without time limits.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "http/router.h"

namespace tavro::http {

struct ServerOptions {
  // Largest request head (request line and header fields) that is read; beyond it the
  // request gets 431 and the connection is closed.
  uint64_t header_limit = (1u << 20) + 4096;
  // Network threads. One is the default: the network side only parses, routes and copies bytes,
  // while handlers that may block, and large bodies, run on pool threads. A second network
  // thread mostly adds lock handoffs (measured: 0.70 of nginx's keep-alive rate with two, 0.83
  // with one, on two cores).
  unsigned io_threads = 1;
};

class Server {
 public:
  explicit Server(const Router& router, ServerOptions options = {});
  ~Server();  // stops serving, closes every connection and waits for running handlers

  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Opens the listener on "address:port" (a numeric IPv4 or IPv6 address, or a name). Returns
  // the bound local address in the same form, such as "127.0.0.1:31248".
  Result<std::string> Listen(std::string_view address);

  // Accepts and serves until accepting fails with an error that is not temporary, which is
  // returned, or until Shutdown, which returns success. Temporary failures (out of descriptors)
  // are reported on standard error and retried after a pause of 5 ms that doubles up to 1 s.
  Result<void> Serve();

  // Makes Serve return. Safe from any thread.
  void Shutdown();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// Listen, then Serve: returns only with the error that ended serving.
Result<void> ListenAndServe(std::string_view address, const Router& router,
                            ServerOptions options = {});

// Splits "host:port" at its last colon ("[::1]:80" gives "::1" and "80").
bool SplitHostPort(std::string_view address, std::string& host, std::string& port);

}  // namespace tavro::http
