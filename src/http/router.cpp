/*
 * Keeps the route table and turns each request into a Resolution. Resolve first checks for
 * "OPTIONS *", then cleans the path unless it is already clean or the method is CONNECT. It
 * redirects to the subtree form or to the cleaned path, and only after that looks up a route with
 * Match. ServeBuiltin answers each resolution that has no handler of its own.
 */
#include "http/router.h"

#include "http/url.h"

namespace tavro::http {

Result<void> Router::Handle(std::string pattern, Handler handler, Dispatch dispatch) {
  // Match reads pattern.back(), so an empty pattern must never enter the table.
  if (pattern.empty()) return MakeError("http: invalid pattern");
  if (!handler) return MakeError("http: nil handler");
  if (HasPattern(pattern)) return MakeError("http: multiple registrations for " + pattern);
  // emplace_back on a deque leaves earlier elements where they are, so Route pointers held by
  // Resolutions stay valid.
  Route& r = routes_.emplace_back();
  r.pattern = std::move(pattern);
  r.handler = std::move(handler);
  r.dispatch = dispatch;
  return {};
}

bool Router::HasPattern(std::string_view pattern) const {
  for (const Route& r : routes_) {
    if (r.pattern == pattern) return true;
  }
  return false;
}

const Route* Router::Match(std::string_view path) const {
  // An identical pattern wins; else the longest subtree pattern that begins the path.
  const Route* best = nullptr;
  for (const Route& r : routes_) {
    // Example: with "/" and "/debug/" registered, "/debug/x" begins with both and the longer
    // "/debug/" wins; "/debug/" itself returns at once as an exact match.
    if (r.pattern == path) return &r;
    if (r.pattern.back() == '/' && path.substr(0, r.pattern.size()) == r.pattern &&
        (best == nullptr || r.pattern.size() > best->pattern.size())) {
      best = &r;
    }
  }
  return best;
}

bool Router::HasSubtreeFor(std::string_view path) const {
  for (const Route& r : routes_) {
    if (r.pattern.size() == path.size() + 1 && r.pattern.back() == '/' &&
        std::string_view(r.pattern).substr(0, path.size()) == path) {
      return true;
    }
  }
  return false;
}

Resolution Router::Resolve(const Request& r) const {
  Resolution res;
  if (r.method == "OPTIONS" && r.target == "*") {
    res.kind = Resolution::Kind::kOptionsStar;
    return res;
  }
  // CONNECT names a host, not a path: it is routed as it came.
  std::string cleaned;
  const bool keep = r.method == "CONNECT" || IsCleanRequestPath(r.path);
  if (!keep) cleaned = CleanRequestPath(r.path);
  const std::string_view path = keep ? std::string_view(r.path) : std::string_view(cleaned);
  auto with_query = [&r](std::string location) {
    if (!r.raw_query.empty()) location += "?" + r.raw_query;
    return location;
  };

  // "/tree" without its pattern but with "/tree/" registered: send the client to "/tree/".
  if (!HasPattern(path) && HasSubtreeFor(path)) {
    res.kind = Resolution::Kind::kRedirect;
    // The query is carried over: "/tree?q=1" with "/tree/" registered gets the Location
    // "/tree/?q=1".
    res.location = with_query(EscapePath(std::string(path) + "/"));
    return res;
  }
  // True only when the path was cleaned; the client is sent to the clean form instead of being
  // served under the unclean one.
  if (path != r.path) {
    res.kind = Resolution::Kind::kRedirect;
    res.location = with_query(EscapePath(path));
    return res;
  }
  if (const Route* route = Match(path)) {
    res.kind = Resolution::Kind::kRoute;
    res.route = route;
  }
  return res;
}

void ServeBuiltin(const Resolution& res, ResponseWriter& w, const Request& r) {
  switch (res.kind) {
    case Resolution::Kind::kRedirect:
      SendRedirect(w, r, res.location, 301);
      break;
    case Resolution::Kind::kOptionsStar:
      w.header().Set("Content-Length", "0");
      break;
    case Resolution::Kind::kNotFound:
    // A kRoute resolution passed here gets the 404 answer too.
    case Resolution::Kind::kRoute:
      SendError(w, "404 page not found", 404);
      break;
  }
}

}  // namespace tavro::http
