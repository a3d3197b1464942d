// The runtime-diagnostics routes under /debug/pprof/: an index page with the process's vital
// figures, the command line, and plain refusals for the profiles this build does not take.
// They are served without the signature check and reveal nothing secret: no key, no paths of
// the user's files.
#pragma once

#include "base/result.h"
#include "http/router.h"

namespace tavro::diag {

// Places the five diagnostics patterns on `routes`. The index lists request counts of every
// route of `routes`, including those registered later.
Result<void> RegisterDiagnostics(http::Router& routes);

}  // namespace tavro::diag
