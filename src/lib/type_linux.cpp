#include "lib/type.h"

namespace tavro::lib {

// Single-instance enforcement and the systemd user unit come with the host integration work;
// until then start-up passes through both steps.
void KillProcessGroup() {}

void CopyApp() {}

}  // namespace tavro::lib
