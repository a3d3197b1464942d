#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <string_view>

#include "platform/process_table.h"

namespace tavro::platform {

std::vector<pid_t> ListProcessIds() {
  std::vector<pid_t> ids;
  DIR* d = ::opendir("/proc");
  if (d == nullptr) return ids;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name.empty() ||
        !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    ids.push_back(static_cast<pid_t>(std::strtol(e->d_name, nullptr, 10)));
  }
  ::closedir(d);
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::string ProcessExecutableName(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid);
  // The kernel keeps the first 15 bytes of the executable's name.
  std::string comm;
  {
    std::ifstream in(dir + "/comm");
    if (!std::getline(in, comm)) return {};
  }
  constexpr size_t kShortName = 15;
  if (comm.size() < kShortName) return comm;
  // Cut short, perhaps: complete it from the executable's path.
  char buf[PATH_MAX];
  const ssize_t n = ::readlink((dir + "/exe").c_str(), buf, sizeof buf);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return {};
  std::string path(buf, static_cast<size_t>(n));
  // An executable replaced on disk (a new version installed over the old one) reads
  // "<path> (deleted)"; the process is still a copy of that program.
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  const std::string name = path.substr(path.rfind('/') + 1);
  return name.starts_with(comm) ? name : std::string();
}

}  // namespace tavro::platform
