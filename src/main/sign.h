// The request signature check that every endpoint runs first. A request proves that it comes
// from the web application by three query parameters: "t", the Unix time of signing; "r", a
// text of the caller's choice; "s", the HMAC-SHA256 of path + t + r under the shared key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "http/request.h"

namespace tavro::service {

inline constexpr std::string_view kTimeWrong = "time wrong";
inline constexpr std::string_view kRandWrong = "rand wrong";
inline constexpr std::string_view kSignWrong = "sign wrong";

// Seconds that t may lie before or after the current time.
inline constexpr int64_t kSignatureWindow = 15;

// Checks the signature against the system clock.
Result<void> sign(const http::Request& r);

// Checks the signature as if the current time were `now` (seconds since the Unix epoch).
Result<void> signAt(const http::Request& r, int64_t now);

// Parses a signed 64-bit decimal integer with an optional sign. Text that is not such a
// number gives 0; a number beyond the range gives the nearest limit.
int64_t parseSignedTime(std::string_view text);

}  // namespace tavro::service
