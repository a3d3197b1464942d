/*
 * RegisterDiagnostics registers five handlers on the router, all dispatched immediately. The index
 * handler builds an HTML page at request time: uptime, thread and descriptor counts, resident
 * memory, and the served count of each route. It reads the route list through a pointer to the
 * router when a request comes in, so routes added after registration are listed too. The cmdline
 * handler returns the process's command line. The other three, and any name below the index
 * prefix, answer with 501.
 */
#include "diag/diagnostics.h"

#include <chrono>
#include <string>

#include "http/url.h"
#include "platform/process.h"

namespace tavro::diag {
namespace {

using Clock = std::chrono::steady_clock;

// A figure the platform could not read is shown as "unknown" instead of a number.
std::string Figure(const std::optional<int64_t>& v) {
  return v ? std::to_string(*v) : std::string("unknown");
}

void NotOffered(http::ResponseWriter& w, const std::string& what) {
  http::SendError(w, what + " is not offered by this build", 501);
}

}  // namespace

Result<void> RegisterDiagnostics(http::Router& routes) {
  // As a function-local static, this is set on the first call only, so uptime counts from the
  // first registration.
  static const Clock::time_point started = Clock::now();
  const http::Router* table = &routes;

  auto index = [table](http::ResponseWriter& w, const http::Request& r) {
    constexpr std::string_view kPrefix = "/debug/pprof/";
    // Whatever follows the prefix names a profile: a request for /debug/pprof/heap gives "heap"
    // and a 501. Only the bare prefix gets the page.
    const std::string name = r.path.substr(kPrefix.size());
    if (!name.empty()) {
      NotOffered(w, "profile " + name);
      return;
    }
    const auto stats = platform::ReadProcessStats();
    const auto uptime =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count();
    std::string body =
        "<html>\n<head><title>/debug/pprof/</title></head>\n<body>\n"
        "<h1>/debug/pprof/</h1>\n<table>\n";
    // Only the value is escaped here; keys are written as they are, which is why route patterns
    // are escaped by the caller.
    auto row = [&body](std::string_view key, const std::string& value) {
      body += "<tr><td>";
      body += key;
      body += "</td><td>";
      body += http::HtmlEscape(value);
      body += "</td></tr>\n";
    };
    row("uptime_seconds", std::to_string(uptime));
    row("threads", Figure(stats.threads));
    row("open_descriptors", Figure(stats.open_descriptors));
    row("resident_bytes", Figure(stats.resident_bytes));
    body += "</table>\n<h2>requests served</h2>\n<table>\n";
    for (const http::Route& route : table->routes()) {
      // `served` is read with an atomic load, so the count is a snapshot that may already be stale
      // when printed.
      row(http::HtmlEscape(route.pattern), std::to_string(route.served.load()));
    }
    body +=
        "</table>\n<p><a href=\"cmdline\">cmdline</a>: the command line of this process</p>\n"
        "</body>\n</html>\n";
    w.header().Set("Content-Type", "text/html; charset=utf-8");
    w.header().Set("X-Content-Type-Options", "nosniff");
    w.Write(body);
  };
  auto cmdline = [](http::ResponseWriter& w, const http::Request&) {
    w.header().Set("Content-Type", "text/plain; charset=utf-8");
    w.header().Set("X-Content-Type-Options", "nosniff");
    w.Write(platform::CommandLine());
  };
  auto profile = [](http::ResponseWriter& w, const http::Request&) {
    NotOffered(w, "CPU profile");
  };
  auto symbol = [](http::ResponseWriter& w, const http::Request&) {
    NotOffered(w, "symbol lookup");
  };
  auto trace = [](http::ResponseWriter& w, const http::Request&) {
    NotOffered(w, "execution trace");
  };

  constexpr auto kNow = http::Dispatch::kImmediate;
  // Registration stops at the first failure and returns its error; any routes registered before it
  // stay on the router.
  if (auto r = routes.Handle("/debug/pprof/", index, kNow); !r) return r;
  if (auto r = routes.Handle("/debug/pprof/cmdline", cmdline, kNow); !r) return r;
  if (auto r = routes.Handle("/debug/pprof/profile", profile, kNow); !r) return r;
  if (auto r = routes.Handle("/debug/pprof/symbol", symbol, kNow); !r) return r;
  if (auto r = routes.Handle("/debug/pprof/trace", trace, kNow); !r) return r;
  return {};
}

}  // namespace tavro::diag
