// Runs an HTTP server in the test process on an ephemeral loopback port.
#pragma once

#include <memory>
#include <thread>

#include "http/router.h"
#include "http/server.h"

namespace tavro::test {

class TestServer {
 public:
  explicit TestServer(const http::Router& router, http::ServerOptions options = {});
  ~TestServer();
  int port() const { return port_; }

 private:
  std::unique_ptr<http::Server> server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace tavro::test
