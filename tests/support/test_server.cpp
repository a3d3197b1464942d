/*
 * Binds a server on loopback port 0, keeps the port the system picked, and serves on a thread that
 * destruction stops and joins.
 */
#include "support/test_server.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace tavro::test {

TestServer::TestServer(const http::Router& router, http::ServerOptions options)
    : server_(std::make_unique<http::Server>(router, options)) {
  auto bound = server_->Listen("127.0.0.1:0");
  if (!bound) throw std::runtime_error(bound.error().message);
  port_ = std::atoi(bound->substr(bound->rfind(':') + 1).c_str());
  thread_ = std::thread([this] { (void)server_->Serve(); });
}

TestServer::~TestServer() {
  server_->Shutdown();
  thread_.join();
  server_.reset();
}

}  // namespace tavro::test
