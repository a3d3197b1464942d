// From a parsed request head to a Request, or to the fixed answer that refuses it. Kept apart
// from the socket code so that it can be driven with bytes alone.
#pragma once

#include <boost/beast/http/read.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "http/request.h"
#include "http/request_parser.h"
#include "http/response.h"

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

// What is left of the request body once its head has been read.
struct PendingBody {
  BodyState state = BodyState::kNone;
  int64_t remaining = -1;  // bytes still to come when the length was declared; else -1
};
PendingBody PendingBodyOf(const Request& req, const RequestParser& parser);

// Reads and drops the rest of the request body from `stream`, giving up once more than `limit`
// bytes have been dropped by this call.
template <class SyncReadStream, class DynamicBuffer>
DrainResult DrainBody(SyncReadStream& stream, DynamicBuffer& buffer, RequestParser& parser,
                      uint64_t limit) {
  const uint64_t start = parser.body_bytes;
  while (!parser.is_done()) {
    boost::system::error_code ec;
    boost::beast::http::read_some(stream, buffer, parser, ec);
    if (ec) return DrainResult::kFailed;
    if (parser.body_bytes - start > limit) return DrainResult::kTooBig;
  }
  return DrainResult::kDone;
}

}  // namespace tavro::http
