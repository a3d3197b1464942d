/*
 * Sets response headers shared by every endpoint and sends plain-text errors through the http
 * library.
 */
#include "main/conventions.h"

namespace tavro::service {

void writeCommonHeaders(http::ResponseWriter& w) {
  auto& h = w.header();
  // Origin is Set, replacing any earlier value; the other three are Added.
  h.Set("Access-Control-Allow-Origin", "*");
  h.Add("Access-Control-Allow-Headers",
        "Content-Type,AccessToken,X-CSRF-Token, Authorization, Token");
  h.Add("Access-Control-Allow-Credentials", "true");
  h.Add("Access-Control-Allow-Methods", "GET, OPTIONS");
}

void setJsonContentType(http::ResponseWriter& w) {
  w.header().Set("Content-Type", "application/json;charset=UTF-8");
}

void sendError(http::ResponseWriter& w, std::string_view message, int status) {
  http::SendError(w, message, status);
}

}  // namespace tavro::service
