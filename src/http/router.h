// The route table: exact patterns ("/font/list") and subtree patterns ending in '/'
// ("/debug/pprof/"), looked up after the request path has been cleaned.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "http/request.h"
#include "http/response.h"

namespace tavro::http {

using Handler = std::function<void(ResponseWriter&, const Request&)>;

// Where a handler runs. kBlocking handlers get a thread of their own while they run, so that
// waiting for a lock or the disk never holds up another connection; kImmediate handlers only
// compute a small answer and run on the network thread, without a thread switch.
enum class Dispatch { kBlocking, kImmediate };

struct Route {
  std::string pattern;
  Handler handler;
  Dispatch dispatch = Dispatch::kBlocking;
  mutable std::atomic<uint64_t> served{0};  // requests handed to this route
};

// What the server does with one request.
struct Resolution {
  enum class Kind { kRoute, kRedirect, kNotFound, kOptionsStar };
  Kind kind = Kind::kNotFound;
  const Route* route = nullptr;  // kRoute
  std::string location;          // kRedirect: path and query for the Location header
};

class Router {
 public:
  // Adds a route. Fails on an empty pattern or one that is already registered. Not safe to call
  // once the table is being served.
  Result<void> Handle(std::string pattern, Handler handler,
                      Dispatch dispatch = Dispatch::kBlocking);

  Resolution Resolve(const Request& r) const;

  // Routes in order of registration.
  const std::deque<Route>& routes() const { return routes_; }

 private:
  const Route* Match(std::string_view path) const;
  bool HasPattern(std::string_view pattern) const;
  // True when `path` followed by '/' is a registered (subtree) pattern.
  bool HasSubtreeFor(std::string_view path) const;

  std::deque<Route> routes_;  // deque: Route holds an atomic and must not move
};

// Runs a resolution that does not name a route: the redirect, the 404 error response or the
// answer to "OPTIONS *".
void ServeBuiltin(const Resolution& res, ResponseWriter& w, const Request& r);

}  // namespace tavro::http
