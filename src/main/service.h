// Start-up and the port loop.
#pragma once

#include "http/router.h"

namespace tavro::service {

// Ends other copies, installs the launch agent, loads the signing key, fills the route table
// and serves on the first port of portList that can be bound and served. Returns when every
// port has failed; the process then exits with status 0.
void Run();

// Serves `routes` on the first usable port of portList, moving on when serving a port ends
// with an error. Returns after the last port.
void ServePorts(const http::Router& routes);

}  // namespace tavro::service
