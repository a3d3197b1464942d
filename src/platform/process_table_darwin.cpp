#include <libproc.h>
#include <sys/proc_info.h>

#include <algorithm>
#include <string>

#include "platform/process_table.h"

namespace tavro::platform {

std::vector<pid_t> ListProcessIds() {
  const int count = proc_listallpids(nullptr, 0);
  if (count <= 0) return {};
  // Room for processes started between the two calls.
  std::vector<pid_t> ids(static_cast<size_t>(count) + 64);
  const int got = proc_listallpids(ids.data(), static_cast<int>(ids.size() * sizeof(pid_t)));
  if (got <= 0) return {};
  ids.resize(std::min(ids.size(), static_cast<size_t>(got)));
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::string ProcessExecutableName(pid_t pid) {
  // The full path, not the 16-byte short command name of the kernel's record.
  char path[PROC_PIDPATHINFO_MAXSIZE];
  const int n = proc_pidpath(pid, path, sizeof path);
  if (n <= 0) return {};
  const std::string p(path, static_cast<size_t>(n));
  return p.substr(p.rfind('/') + 1);
}

}  // namespace tavro::platform
