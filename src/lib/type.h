// Host integration at start-up: ending the other running copies of the service, and installing
// the per-user launch-agent file. Neither can stop the start-up; failures are passed over.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tavro::lib {

// The name of the service's executable on this platform ("tavro_font_tool_linux").
extern const std::string_view executableName;
// The launch-agent file's name, the same in the bundle and in the user's agent folder.
extern const std::string_view daemonPlist;
// Where the user's agent files live, below the home folder ("/.config/systemd/user/").
extern const std::string_view agentFolder;

// Ends every other running process named exactly like this executable with signal 9, without
// waiting for them.
void KillProcessGroup();

// The ids of the other running copies, ascending. Writes "currentPid: <own id>" first.
std::vector<pid_t> ProcessName();

// Installs the launch-agent file when the user's agent folder lacks it.
void CopyApp();
void copyDaemonPlist();
// The same for a given home folder and bundle path.
void copyDaemonPlistTo(const std::string& home, const std::string& bundle);

// The application bundle that holds the running executable.
std::string getCurrentAppPath();
// The same for an executable path as started and the working folder at start.
std::string getCurrentAppPath(const std::string& executable,
                              const std::optional<std::string>& start_folder);

// False only when the path, or a folder on it, does not exist.
bool fileIsExisted(const std::string& path);

// Copies src to dst (created 0666 less the umask, or truncated) and gives dst src's mode.
Result<void> copyFile(const std::string& src, const std::string& dst);

}  // namespace tavro::lib
