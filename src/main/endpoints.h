// The service's endpoints and the constants of its listener.
#pragma once

#include <array>
#include <string_view>

#include "http/request.h"
#include "http/response.h"
#include "http/router.h"

namespace tavro::service {

inline constexpr std::array<int, 5> portList = {31248, 32496, 34992, 39984, 49968};
inline constexpr std::string_view ip = "127.0.0.1";
inline constexpr std::string_view version = "v1.0.3";

// "/font/version": the version as a JSON string.
void getVersion(http::ResponseWriter& w, const http::Request& r);

// Places the endpoints on the route table, in their fixed order.
Result<void> RegisterEndpoints(http::Router& routes);

}  // namespace tavro::service
