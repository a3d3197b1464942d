// From a parsed request head to a Request, or to the fixed answer that refuses it. Kept apart
// from the socket code so that it can be driven with bytes alone.
#pragma once

#include <boost/system/error_code.hpp>
#include <optional>
#include <string>
#include <variant>

#include "http/request.h"
#include "http/request_parser.h"

namespace tavro::http {

// A complete response that refuses a request and ends its connection.
struct Refusal {
  std::string wire;  // status line, headers and body
};

// Builds the Request of a parsed head (HTTP/1.0 or 1.1: the parser refuses other versions);
// refuses missing or repeated Host fields and targets that are not valid URLs.
std::variant<Request, Refusal> BuildRequest(ParsedHead head, std::string remote_address);

// The answer to a head that failed to parse: 431 when it was too large, 400 when it was
// malformed, nothing when the peer closed or the connection broke.
std::optional<Refusal> RefusalForReadError(const boost::system::error_code& ec);

}  // namespace tavro::http
