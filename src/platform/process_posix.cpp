#include <unistd.h>

#include <climits>

#include "platform/process.h"

namespace tavro::platform {
namespace {

std::optional<std::string> ReadWorkingFolder() {
  char buf[PATH_MAX];
  if (getcwd(buf, sizeof buf) == nullptr) return std::nullopt;
  return std::string(buf);
}

// Read while the process initialises, before anything can change the working folder.
const std::optional<std::string> start_folder = ReadWorkingFolder();

}  // namespace

const std::optional<std::string>& StartFolder() {
  return start_folder;
}

}  // namespace tavro::platform
