/*
 * Turns what the parser collected into a Request, checking the Host fields and the target, and
 * maps read failures to fixed refusals. PendingBodyOf tells the writer what remains of the body,
 * so it can drain it or close the connection.
 */
#include "http/request_head.h"

#include <boost/beast/http/error.hpp>

#include "http/headers.h"
#include "http/url.h"

namespace tavro::http {
namespace {

// The refusal carries Connection: close and no length, so its body, the status text repeated, ends
// with the connection.
Refusal FixedError(std::string_view status_and_text) {
  std::string out = "HTTP/1.1 ";
  out += status_and_text;
  out += "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n";
  out += status_and_text;
  return Refusal{std::move(out)};
}

}  // namespace

std::variant<Request, Refusal> BuildRequest(ParsedHead head, std::string remote_address) {
  Request req;
  req.method = std::move(head.method);
  req.target = std::move(head.target);
  req.version = head.version;
  req.remote_address = std::move(remote_address);
  req.headers = std::move(head.fields);
  const size_t hosts = req.HeaderCount("Host");
  // Repeated Host fields are refused in any version. Only HTTP/1.1 requires one, and CONNECT is
  // let through without it.
  if (hosts > 1) return FixedError("400 Bad Request: too many Host headers");
  if (req.version >= 11 && hosts == 0 && req.method != "CONNECT") {
    return FixedError("400 Bad Request: missing required Host header");
  }
  auto target = ParseTarget(req.target, req.method == "CONNECT");
  if (!target) return FixedError("400 Bad Request");
  req.path = std::move(target->path);
  req.raw_query = std::move(target->raw_query);
  req.query = QueryValues::Parse(req.raw_query);
  return req;
}

PendingBody PendingBodyOf(const Request& req, const RequestParser& parser) {
  PendingBody body;
  // A finished parser means there was no body, or it arrived whole with the head.
  if (parser.is_done()) return body;
  if (HasToken(req.Header("Expect"), "100-continue")) {
    body.state = BodyState::kExpectContinue;
  } else {
    body.state = BodyState::kPending;
    // Without a declared length, as with a chunked body, remaining stays -1.
    if (auto cl = parser.content_length()) body.remaining = static_cast<int64_t>(*cl);
  }
  return body;
}

std::optional<Refusal> RefusalForReadError(const boost::system::error_code& ec) {
  namespace bhttp = boost::beast::http;
  if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow) {
    return FixedError("431 Request Header Fields Too Large");
  }
  // Beast's HTTP parse errors share one category, found here through end_of_stream. Errors of
  // other categories, such as socket failures, get no answer.
  const bool parse_error =
      ec.category() == bhttp::make_error_code(bhttp::error::end_of_stream).category();
  if (parse_error && ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message) {
    return FixedError("400 Bad Request");
  }
  return std::nullopt;
}

}  // namespace tavro::http
