// The service's endpoints and the constants of its listener.
#pragma once

#include <array>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "http/request.h"
#include "http/response.h"
#include "http/router.h"

namespace tavro::service {

inline constexpr std::array<int, 5> portList = {31248, 32496, 34992, 39984, 49968};
inline constexpr std::string_view ip = "127.0.0.1";
inline constexpr std::string_view version = "v1.0.3";

// Lets one full font listing run at a time.
extern std::mutex countGuard;

struct EndpointOptions {
  // The standard font folders that "/font/list" and "/font/file" search; the platform's own
  // unless a test points them elsewhere.
  std::function<std::vector<std::string>()> font_directories;
};

// "/font/version": the version as a JSON string.
void getVersion(http::ResponseWriter& w, const http::Request& r);
// "/font/list": every face of every font file in the standard folders, one listing at a time.
void listFontInfo(http::ResponseWriter& w, const http::Request& r, const EndpointOptions& o);
// "/font/list/path": every face of every font file below the folder "path".
void listFontInfoWithPath(http::ResponseWriter& w, const http::Request& r);
// "/font/file": the bytes of the font file "fn", found by path or by name.
void getFontfile(http::ResponseWriter& w, const http::Request& r, const EndpointOptions& o);

// Places the four endpoints on the route table, in their fixed order.
Result<void> RegisterEndpoints(http::Router& routes, EndpointOptions options = {});

}  // namespace tavro::service
