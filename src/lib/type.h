// Host integration at start-up: ending other running copies of the service and installing the
// per-user launch agent. Neither can stop the start-up; failures are passed over.
#pragma once

namespace tavro::lib {

// Ends every other running process of this executable's name.
void KillProcessGroup();

// Installs the launch-agent file into the user's agent folder when it is missing there.
void CopyApp();

}  // namespace tavro::lib
