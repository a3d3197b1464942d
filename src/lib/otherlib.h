// The port probe and the request-signing routine.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "lib/signing_key.h"

namespace tavro::lib {

// Binds a TCP listener to "ip:port", reads the local address it got and closes it again.
// Returns that address ("127.0.0.1:31248"), or the error of resolving or binding.
Result<std::string> CheckFreeIpPort(std::string_view ip, int port);

// HMAC-SHA256 of `message` under the process's signing key, as 64 lower-case hex digits.
// Returns "" when no key is configured: an empty text never equals a signature.
std::string SignSha256(std::string_view message);

// HMAC-SHA256 of `message` under `key`, as 64 lower-case hex digits.
std::string HmacSha256Hex(const SigningKey& key, std::string_view message);

}  // namespace tavro::lib
