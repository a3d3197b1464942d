#include "http/request_head.h"

#include <boost/beast/http/error.hpp>

#include "http/url.h"

namespace tavro::http {
namespace {

Refusal FixedError(std::string_view status_and_text) {
  std::string out = "HTTP/1.1 ";
  out += status_and_text;
  out += "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n";
  out += status_and_text;
  return Refusal{std::move(out)};
}

}  // namespace

std::variant<Request, Refusal> BuildRequest(const RequestHead& head, std::string remote_address) {
  Request req;
  req.method = std::string(head.method_string());
  req.target = std::string(head.target());
  req.version = head.version();
  req.remote_address = std::move(remote_address);
  for (const auto& field : head) {
    req.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  if (req.version / 10 != 1) {
    return FixedError("505 HTTP Version Not Supported: unsupported protocol version");
  }
  const size_t hosts = req.HeaderCount("Host");
  if (hosts > 1) return FixedError("400 Bad Request: too many Host headers");
  if (req.version >= 11 && hosts == 0 && req.method != "CONNECT") {
    return FixedError("400 Bad Request: missing required Host header");
  }
  auto target = ParseTarget(req.target, req.method == "CONNECT");
  if (!target) return FixedError("400 Bad Request");
  req.path = std::move(target->path);
  req.raw_query = std::move(target->raw_query);
  req.query = QueryValues::Parse(req.raw_query);
  if (req.version > 11) req.version = 11;  // HTTP/1.2 and later minors are spoken as 1.1
  return req;
}

std::optional<Refusal> RefusalForReadError(const boost::system::error_code& ec) {
  namespace bhttp = boost::beast::http;
  if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow) {
    return FixedError("431 Request Header Fields Too Large");
  }
  const bool parse_error = ec.category() == bhttp::make_error_code(bhttp::error::end_of_stream).category();
  if (parse_error && ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message) {
    return FixedError("400 Bad Request");
  }
  return std::nullopt;
}

}  // namespace tavro::http
