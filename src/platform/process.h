// Facts about the running process that the operating system provides in its own way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tavro::platform {

// The absolute path of the running executable with links resolved; "" when unknown.
std::string ExecutablePath();

struct ProcessStats {
  std::optional<int64_t> threads;
  std::optional<int64_t> open_descriptors;
  std::optional<int64_t> resident_bytes;
};

// Current thread count, open descriptors and resident memory; fields the system does not tell
// stay empty.
ProcessStats ReadProcessStats();

// The path through which the process was started, as the kernel received it: links not
// resolved, possibly relative; "" when unknown.
std::string ExecutablePathAsStarted();

// The working folder when the process started; nothing when it could not be read.
const std::optional<std::string>& StartFolder();

// The command line the process was started with, arguments separated by NUL bytes.
std::string CommandLine();

}  // namespace tavro::platform
