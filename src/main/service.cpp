#include "main/service.h"

#include <cstdio>
#include <string>

#include "diag/diagnostics.h"
#include "http/server.h"
#include "lib/otherlib.h"
#include "lib/signing_key.h"
#include "lib/type.h"
#include "main/endpoints.h"
#include "platform/process.h"

namespace tavro::service {
namespace {

std::string ResourcesDir() {
  // The executable lies in <bundle>/Contents/MacOS; its resources in <bundle>/Contents/Resources.
  std::string exe = platform::ExecutablePath();
  for (int i = 0; i < 2 && !exe.empty(); ++i) {
    const size_t slash = exe.rfind('/');
    exe = slash == std::string::npos ? std::string() : exe.substr(0, slash);
  }
  return exe + "/Resources";
}

void LogLine(const std::string& line) {
  const std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

void ServePorts(const http::Router& routes) {
  for (const int port : portList) {
    auto address = lib::CheckFreeIpPort(ip, port);
    if (!address) continue;
    // Serving returns only with an error: the port was taken after the probe, or accepting
    // failed for good. Either way the next port is tried.
    (void)http::ListenAndServe(*address, routes);
  }
}

void Run() {
  http::Router routes;
  if (auto r = diag::RegisterDiagnostics(routes); !r) LogLine(r.error().message);
  lib::KillProcessGroup();
  lib::CopyApp();

  auto key = lib::LoadSigningKey(ResourcesDir());
  if (key) {
    lib::SetProcessSigningKey(*key);
  } else {
    LogLine(key.error().message + "; every signed request will be refused");
  }

  if (auto r = RegisterEndpoints(routes); !r) LogLine(r.error().message);
  ServePorts(routes);
}

}  // namespace tavro::service
