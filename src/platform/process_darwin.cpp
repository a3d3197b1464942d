/*
 * Reads facts about the running macOS process: its executable's path as started and resolved, its
 * threads, resident size, open descriptors and arguments. Each function asks the system on its own
 * and answers empty when the system does not tell.
 */
#include <libproc.h>
#include <mach-o/dyld.h>
#include <mach/mach.h>
#include <sys/sysctl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/process.h"

namespace tavro::platform {

std::string ExecutablePathAsStarted() {
  // The path as passed to exec, before any resolution.
  uint32_t size = 0;
  // This first call fails but stores the size needed in size.
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buf(size + 1);
  if (_NSGetExecutablePath(buf.data(), &size) != 0) return {};
  return buf.data();
}

std::string ExecutablePath() {
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buf(size + 1);
  if (_NSGetExecutablePath(buf.data(), &size) != 0) return {};
  char resolved[PATH_MAX];
  if (realpath(buf.data(), resolved) == nullptr) return {};
  return resolved;
}

ProcessStats ReadProcessStats() {
  ProcessStats s;
  proc_taskinfo info{};
  if (proc_pidinfo(getpid(), PROC_PIDTASKINFO, 0, &info, sizeof info) == sizeof info) {
    s.threads = info.pti_threadnum;
    s.resident_bytes = static_cast<int64_t>(info.pti_resident_size);
  }
  const int bytes = proc_pidinfo(getpid(), PROC_PIDLISTFDS, 0, nullptr, 0);
  // Asked with no buffer, the call returns the bytes the descriptor list would fill; dividing by
  // one record's size gives the count.
  if (bytes > 0) s.open_descriptors = bytes / static_cast<int>(sizeof(proc_fdinfo));
  return s;
}

std::string CommandLine() {
  int mib[3] = {CTL_KERN, KERN_PROCARGS2, getpid()};
  size_t size = 0;
  if (sysctl(mib, 3, nullptr, &size, nullptr, 0) != 0) return {};
  std::vector<char> buf(size);
  if (sysctl(mib, 3, buf.data(), &size, nullptr, 0) != 0 || size < sizeof(int)) return {};
  int argc = 0;
  // The reply starts with argc, then the executable path, NUL padding, the arguments and after
  // them the environment.
  std::memcpy(&argc, buf.data(), sizeof argc);
  size_t i = sizeof argc;
  while (i < size && buf[i] != '\0')
    ++i;  // executable path
  while (i < size && buf[i] == '\0')
    ++i;  // padding
  std::string out;
  // Stopping after argc strings leaves the environment out; for the arguments "x" and "-v" the
  // result is "x\0-v".
  for (int a = 0; a < argc && i < size; ++a) {
    const size_t start = i;
    while (i < size && buf[i] != '\0')
      ++i;
    out.append(buf.data() + start, i - start);
    if (a + 1 < argc) out.push_back('\0');
    ++i;
  }
  return out;
}

}  // namespace tavro::platform
