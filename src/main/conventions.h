// How every endpoint answers: the cross-origin headers that let the web page read a success,
// the JSON content type, and the plain-text error response.
#pragma once

#include <string_view>

#include "http/response.h"

namespace tavro::service {

// Places Access-Control-Allow-Origin, -Headers, -Credentials and -Methods.
void writeCommonHeaders(http::ResponseWriter& w);

// Content-Type: application/json;charset=UTF-8
void setJsonContentType(http::ResponseWriter& w);

// The error response: `message` and a line feed as plain text, with `status`.
void sendError(http::ResponseWriter& w, std::string_view message, int status = 500);

}  // namespace tavro::service
