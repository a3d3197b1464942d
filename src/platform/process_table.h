// The system's process table: which processes run, and the file name of each one's executable.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tavro::platform {

// The ids of all processes of every user, this one included, in ascending order. Whatever could
// be gathered; empty when the table cannot be read.
std::vector<pid_t> ListProcessIds();

// The complete file name of the process's executable (not cut at the kernel's short command
// name); "" when it cannot be read (the process has ended, access is refused).
std::string ProcessExecutableName(pid_t pid);

}  // namespace tavro::platform
