// One request as handlers see it: its head, decoded path and parsed query. The body is never
// handed to handlers; the server reads and drops it.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/query.h"

namespace tavro::http {

struct Request {
  std::string method;     // as received, letter case kept ("GET")
  std::string target;     // the raw request target
  std::string path;       // percent-decoded path of the target
  std::string raw_query;  // the query as received, without the '?'
  QueryValues query;      // raw_query parsed
  unsigned version = 11;  // 10 for HTTP/1.0, 11 for HTTP/1.1
  std::vector<std::pair<std::string, std::string>> headers;  // as received, in order
  std::string remote_address;

  // The first value of a header, name compared without letter case; "" when absent.
  std::string_view Header(std::string_view name) const;
  // How many fields of that name the request carried.
  size_t HeaderCount(std::string_view name) const;
  // True when any field of that name lists `token` (comma-separated, letter case ignored).
  bool HeaderHasToken(std::string_view name, std::string_view token) const;
};

}  // namespace tavro::http
