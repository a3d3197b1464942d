#include "main/endpoints.h"

#include "json/json.h"
#include "main/conventions.h"
#include "main/sign.h"

namespace tavro::service {

void getVersion(http::ResponseWriter& w, const http::Request& r) {
  if (auto err = sign(r); !err) {
    sendError(w, err.error().message);
    return;
  }
  const std::string body = json::Quote(version);
  writeCommonHeaders(w);
  setJsonContentType(w);
  w.Write(body);
}

Result<void> RegisterEndpoints(http::Router& routes) {
  // The version answer is computed without touching the disk: it runs on the network thread.
  if (auto r = routes.Handle("/font/version", getVersion, http::Dispatch::kImmediate); !r) {
    return r;
  }
  return {};
}

}  // namespace tavro::service
